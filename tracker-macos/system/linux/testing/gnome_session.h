#pragma once
// A private GNOME session for tests: GNOME Shell itself, headless on one
// virtual 1280 × 800 monitor, with XWayland, on a session bus of its own,
// as a user of its own, ended with the object. The Shell stops at start-up
// without logind on the system bus: a system bus of the session's own
// carries a stand-in for it (the manager, the user and the session, as far
// as the Shell asks). The Shell's settings are a key file the test fills
// (the extensions it enables, among them), and the person's extensions
// folder is the session's home's.
//
// The Shell refuses to run as root, and its extensions may check that a
// caller runs as the same user: run as root (as CI does), the session and
// every program started in it run as the unprivileged "nobody", in folders
// it owns; the test reaches the buses (whose rules let any user in) as
// itself. Otherwise everything runs as the test's own user.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/testing/bus_double.h"
#include "tracker-macos/system/linux/testing/steady_hand.h"

namespace tracker_macos::linux_system::testing {

class GnomeSession {
 public:
  static constexpr uid_t NOBODY = 65534;
  static constexpr const char* WAYLAND_NAME = "gnome-test";
  // A loaded runner starts the Shell slowly, and a machine with every core
  // busy slower still.
  static constexpr std::chrono::seconds START_WAIT{180};

  static bool available() {
    using tracker_core::testing::installed;
    return installed("gnome-shell") && installed("dbus-daemon") && installed("Xwayland") &&
           (::geteuid() != 0 || installed("setpriv"));
  }

  // The session's folders; start_shell() starts it. The Shell's own lines go to
  // `log`.
  explicit GnomeSession(std::filesystem::path log) : log_(std::move(log)) {
    std::ofstream(log_, std::ios::trunc);  // this session's lines alone
    as_root_ = ::geteuid() == 0;
    home_ = base_.path() / "home";
    runtime_ = base_.path() / "run";
    std::filesystem::create_directories(home_ / ".config/glib-2.0/settings");
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }

  // Starts the Shell with its settings: lines of the key file's group
  // "org/gnome/shell" (the extensions it enables, among them), once
  // `before` (given the session bus's address) has put on the buses what
  // the Shell must find there as it starts. Whether it came up, with
  // XWayland.
  bool start_shell(const std::vector<std::string>& settings,
                   const std::function<bool(const std::string&)>& before = {}) {
    std::string keyfile = "[org/gnome/shell]\nwelcome-dialog-last-shown-version='999'\n";
    for (const std::string& line : settings) keyfile += line + "\n";
    write(".config/glib-2.0/settings/keyfile", keyfile);
    if (as_root_ && !own_all(base_.path())) return false;

    system_bus_.emplace(bus_command("system", base_.path() / "system-bus.conf"), bus_options());
    const auto system_address = system_bus_->next_line();
    session_bus_.emplace(bus_command("session", base_.path() / "session-bus.conf"), bus_options());
    const auto session_address = session_bus_->next_line();
    if (!system_address || !session_address) return false;
    system_address_ = *system_address;
    session_address_ = *session_address;
    login_.emplace(system_address_.c_str());
    if (!serve_login()) return false;
    if (before && !before(session_address_)) return false;

    tracker_core::testing::ChildOptions options;
    options.env = env();
    options.log = log_;
    options.group = tracker_core::testing::Group::Own;
    shell_.emplace(as_user({"gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                            "--wayland-display", WAYLAND_NAME}),
                   options);
    if (!shell_->started()) return false;
    std::smatch x_display;
    const std::regex uses_x("Using public X11 display (:[0-9]+)");
    std::string text;
    const bool started = tracker_core::testing::poll_until(
        [&] {
          text = log_text();
          return (text.find("GNOME Shell started") != std::string::npos && std::regex_search(text, x_display, uses_x)) ||
                 !shell_->running();
        },
        START_WAIT, std::chrono::milliseconds(50));
    if (!started || !shell_->running()) return false;
    x_display_ = x_display[1];
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) xauthority_ = entry.path();
    }
    return !xauthority_.empty() && shell_answers();
  }

  ~GnomeSession() {
    started_.clear();
    shell_.reset();
    login_.reset();
    session_bus_.reset();
    system_bus_.reset();
  }

  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // A folder the session's user may write in.
  std::filesystem::path folder() const { return base_.path() / "files"; }
  const std::string& session_bus() const { return session_address_; }
  std::string log_text() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The whole environment of a program of the session.
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home_.string(),
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_CURRENT_DESKTOP=GNOME",
            "XDG_SESSION_TYPE=wayland",
            "GSETTINGS_BACKEND=keyfile",
            "NO_AT_BRIDGE=1",
            "DBUS_SESSION_BUS_ADDRESS=" + session_address_,
            "DBUS_SYSTEM_BUS_ADDRESS=" + system_address_,
            "WAYLAND_DISPLAY=" + std::string(WAYLAND_NAME),
            "DISPLAY=" + x_display_,
            "XAUTHORITY=" + xauthority_.string()};
  }

  // The command, run as the session's user.
  std::vector<std::string> as_user(std::vector<std::string> args) const {
    if (!as_root_) return args;
    std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                                 "--clear-groups"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  // A program of the session, as its user, running until the session ends
  // (or the test ends it); null when it did not start.
  tracker_core::testing::Child* run(const std::vector<std::string>& args,
                                      tracker_core::testing::ChildOptions options = {}) {
    options.env = env();
    auto& program = started_.emplace_back(as_user(args), std::move(options));
    return program.started() ? &program : nullptr;
  }

  // A copy of the file the session's user may run, in the session's
  // folder (the build folder may be closed to that user).
  std::filesystem::path copy_in(const std::filesystem::path& program) {
    std::filesystem::create_directories(folder());
    const auto copy = folder() / program.filename();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    if (as_root_) own_all(base_.path());
    return copy;
  }

  // Writes a file below the home folder, the user's.
  void write(const std::filesystem::path& name, std::string_view content) {
    const auto path = home_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (as_root_) own_all(base_.path());
  }

  // One call on the session bus, as the test.
  dbus::Reply call(dbus::Call what) const {
    auto bus = dbus::connect(session_address_);
    if (!bus) {
      if (what.args != nullptr) g_variant_unref(g_variant_ref_sink(what.args));
      return std::unexpected(bus.error());
    }
    return dbus::call(bus->get(), what, WAIT);
  }

  // Keys (keysyms) pressed in order and let go in the other, on the
  // session's keyboard through Mutter's remote desktop service, as a
  // person would.
  bool press(const std::vector<std::uint32_t>& keysyms) const {
    return remote_desktop([&](const RemoteDesktop& desk) {
      const auto key = [&](std::uint32_t keysym, bool down) {
        return desk.notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
      };
      bool done = true;
      for (auto k = keysyms.begin(); done && k != keysyms.end(); ++k) done = key(*k, true);
      for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k) done = key(*k, false) && done;
      return done;
    });
  }

  // Moves the pointer without ever pausing for that long (steady_hand),
  // through Mutter's remote desktop service.
  bool move_pointer(std::chrono::seconds how_long) const {
    return remote_desktop([&](const RemoteDesktop& desk) {
      return steady_hand(how_long, [&](int dx) {
        return desk.notify("NotifyPointerMotionRelative", g_variant_new("(dd)", static_cast<double>(dx), 0.0));
      });
    });
  }

  // A notification the Shell shows as a banner until it is dismissed,
  // given to the Shell's own notification service (which the desktop's
  // notification bus name hands on to).
  bool notify(const std::string& summary, const std::string& body) const {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_uint32(static_cast<std::uint32_t>(::getpid())));
    return call({"org.gnome.Shell", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
                 g_variant_new("(susss@asa{sv}i)", "Chat", 0U, "", summary.c_str(), body.c_str(),
                               g_variant_new_strv(nullptr, 0), &hints, 0),
                 "(u)"})
        .has_value();
  }

 private:
  static constexpr std::chrono::seconds WAIT{10};
  // Each key and pointer move is a call to the Shell, which a busy machine
  // may leave unanswered a long while: it is waited for as long as the Shell
  // is given to start, never sent again (a key that came late would come
  // twice). A Shell that ends answers at once.
  static constexpr std::chrono::seconds INPUT_WAIT = START_WAIT;

  // A remote desktop session of Mutter's, started for `use` and stopped
  // after it (it belongs to the connection that made it).
  struct RemoteDesktop {
    GDBusConnection* bus;
    std::string session;
    bool notify(const char* method, GVariant* args) const {
      return dbus::call(bus, {"org.gnome.Mutter.RemoteDesktop", session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                              method, args},
                        INPUT_WAIT)
          .has_value();
    }
  };
  bool remote_desktop(const std::function<bool(const RemoteDesktop&)>& use) const {
    auto bus = dbus::connect(session_address_);
    if (!bus) return false;
    const char* SERVICE = "org.gnome.Mutter.RemoteDesktop";
    const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
    const auto made =
        dbus::call(bus->get(), {SERVICE, "/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession", nullptr, "(o)"},
                   INPUT_WAIT);
    if (!made) return false;
    const gchar* path = nullptr;
    g_variant_get(made->get(), "(&o)", &path);
    const RemoteDesktop desk{bus->get(), path};
    const bool done =
        dbus::call(bus->get(), {SERVICE, desk.session.c_str(), SESSION, "Start"}, INPUT_WAIT).has_value() && use(desk);
    (void)dbus::call(bus->get(), {SERVICE, desk.session.c_str(), SESSION, "Stop"}, INPUT_WAIT);
    return done;
  }

  bool shell_answers() const {
    return tracker_core::testing::poll_until(
        [this] {
          return call({"org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)"})
              .has_value();
        },
        START_WAIT, std::chrono::milliseconds(50));
  }

  static bool own_all(const std::filesystem::path& folder) {
    if (::chown(folder.c_str(), NOBODY, NOBODY) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) return false;
    }
    return true;
  }

  // A bus of the session's own, which any user may join, starting no
  // service of the machine's.
  std::vector<std::string> bus_command(const std::string& type, const std::filesystem::path& config) const {
    const auto services = base_.path() / ("services-" + type);
    std::filesystem::create_directories(services);
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" << type << R"(</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" << services.string() << R"(</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_message_size">1000000000</limit>
</busconfig>
)";
    return {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config.string()};
  }

  tracker_core::testing::ChildOptions bus_options() const {
    return {.collect = tracker_core::testing::Collect::Output, .log = log_};
  }

  // logind's manager, the user and their one session, active and unlocked.
  bool serve_login() {
    static constexpr const char* MANAGER_XML =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='GetUser'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
        "<method name='CanSuspend'><arg type='s' direction='out'/></method>"
        "<method name='CanHibernate'><arg type='s' direction='out'/></method>"
        "<method name='CanHybridSleep'><arg type='s' direction='out'/></method>"
        "<method name='CanSuspendThenHibernate'><arg type='s' direction='out'/></method>"
        "<method name='CanPowerOff'><arg type='s' direction='out'/></method>"
        "<method name='CanReboot'><arg type='s' direction='out'/></method>"
        "<signal name='PrepareForSleep'><arg type='b'/></signal>"
        "</interface></node>";
    static constexpr const char* SESSION_XML =
        "<node><interface name='org.freedesktop.login1.Session'>"
        "<property name='Id' type='s' access='read'/><property name='Active' type='b' access='read'/>"
        "<property name='LockedHint' type='b' access='read'/><property name='Remote' type='b' access='read'/>"
        "<property name='Type' type='s' access='read'/><property name='Class' type='s' access='read'/>"
        "<property name='State' type='s' access='read'/>"
        "<method name='SetLockedHint'><arg type='b' direction='in'/></method>"
        "<signal name='Lock'/><signal name='Unlock'/>"
        "</interface></node>";
    static constexpr const char* USER_XML =
        "<node><interface name='org.freedesktop.login1.User'>"
        "<property name='Display' type='(so)' access='read'/><property name='Sessions' type='a(so)' access='read'/>"
        "</interface></node>";
    static constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/test";
    const auto manager = [](const BusDouble::Call& c) {
      if (c.method.starts_with("Can")) return BusDouble::value(g_variant_new("(s)", "na"));
      if (c.method == "GetUser") return BusDouble::value(g_variant_new("(o)", "/org/freedesktop/login1/user/self"));
      if (c.method == "Inhibit") {
        return BusDouble::failure("org.freedesktop.DBus.Error.NotSupported", "Nothing is inhibited here");
      }
      return BusDouble::value(g_variant_new("(o)", SESSION_PATH));
    };
    const auto session = [](const BusDouble::Call&) { return BusDouble::value(nullptr); };
    return login_->ready() && login_->own("org.freedesktop.login1") &&
           login_->serve("/org/freedesktop/login1", MANAGER_XML, manager) &&
           login_->serve(SESSION_PATH, SESSION_XML, session,
                         {{"Id", g_variant_new_string("test")},
                          {"Active", g_variant_new_boolean(TRUE)},
                          {"LockedHint", g_variant_new_boolean(FALSE)},
                          {"Remote", g_variant_new_boolean(FALSE)},
                          {"Type", g_variant_new_string("wayland")},
                          {"Class", g_variant_new_string("user")},
                          {"State", g_variant_new_string("active")}}) &&
           login_->serve("/org/freedesktop/login1/user/self", USER_XML, session,
                         {{"Display", g_variant_new("(so)", "test", SESSION_PATH)},
                          {"Sessions", g_variant_new_parsed("[('test', objectpath '/org/freedesktop/login1/session/test')]")}});
  }

  // Made before everything in it, removed after.
  tracker_core::testing::TempFolder base_{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::filesystem::path log_;
  bool as_root_ = false;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  std::optional<tracker_core::testing::Child> system_bus_;
  std::optional<tracker_core::testing::Child> session_bus_;
  std::string system_address_;
  std::string session_address_;
  std::optional<BusDouble> login_;
  std::optional<tracker_core::testing::Child> shell_;
  std::string x_display_;
  std::filesystem::path xauthority_;
  std::deque<tracker_core::testing::Child> started_;
};

}  // namespace tracker_macos::linux_system::testing
