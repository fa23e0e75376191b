#pragma once
// A private Wayland session for tests and benchmarks: a real compositor
// (sway, Mutter or KWin) on its headless backend with software rendering,
// and XWayland when asked, ended with the object. Its clients reach it
// through absolute socket paths, so the test's own XDG_RUNTIME_DIR stays
// its own.
//
// sway and Mutter refuse to run as root; run as root (as CI does), they run
// as the unprivileged "nobody" in a runtime folder it owns, and the test's
// programs, still root, reach its sockets anyway. XWayland admits only its
// own user, so root is let in with xhost. KWin runs as the test's own user,
// as a desktop's programs and compositor do: it hides its restricted
// protocols (window management, fake input) from a client whose program it
// can't read in /proc, as one user can't of another's.
//
// Mutter and KWin serve the desktop's own D-Bus services (Mutter's idle
// monitor and remote desktop, KWin's scripting) on the session bus they are
// given, which must let their user in. Keys reach the focused window as a
// person's: on sway through the virtual keyboard (wtype), on Mutter through
// its remote desktop service, on KWin through its fake input (a helper
// program; KWin lets it in with its permission checks off). KWin's binary
// carries a file capability a container may not grant: a copy without it
// runs instead.

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/lifeline.h"
#include "tracker-core/testing/poll.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/testing/steady_hand.h"

namespace tracker_macos::linux_system::testing {

class WaylandSession {
 public:
  enum class XWayland { Off, On };
  enum class Compositor { Sway, Mutter, KWin };

  struct Options {
    Compositor compositor = Compositor::Sway;
    XWayland x = XWayland::Off;
    // The compositor's own lines, for a failing test to show.
    std::filesystem::path log = "/dev/null";
    std::string size = "1280x800";
    // The session bus Mutter and KWin serve on (its address); it must let
    // the compositor's user in. Unused by sway.
    std::string session_bus;
    // KWin: the program that types through its fake input.
    std::filesystem::path fake_keys;
    // sway and KWin: the program that moves the pointer and holds an idle
    // inhibitor (wayland_hand).
    std::filesystem::path hand;
  };

  static constexpr uid_t NOBODY = 65534;

  static std::string_view name(Compositor c) {
    switch (c) {
      case Compositor::Sway: return "sway";
      case Compositor::Mutter: return "mutter";
      case Compositor::KWin: return "kwin_wayland";
    }
    return "sway";
  }

  static bool available(XWayland x = XWayland::Off, Compositor c = Compositor::Sway) {
    using tracker_core::testing::installed;
    const bool as_root = ::geteuid() == 0;
    const bool compositor = c == Compositor::Sway ? installed("sway") && installed("swaymsg")
                                                  : installed(name(c)) && installed("dbus-daemon");
    return compositor && (!as_root || installed("setpriv")) &&
           (x == XWayland::Off || (installed("Xwayland") && installed("xhost")));
  }

  // ready() tells whether it came up.
  explicit WaylandSession(XWayland x = XWayland::Off, std::filesystem::path log = "/dev/null",
                          std::string size = "1280x800")
      : WaylandSession(Options{.x = x, .log = std::move(log), .size = std::move(size), .session_bus = {}, .fake_keys = {},
                               .hand = {}}) {}

  explicit WaylandSession(Options options) : options_(std::move(options)), log_(options_.log) {
    std::string pattern = "/tmp/quorvane-wl-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    runtime_ = pattern;
    const bool as_root = ::geteuid() == 0;
    if (options_.x == XWayland::On && !x11_socket_folder()) return;

    // KWin as the test's own user (see above).
    const bool as_nobody = as_root && options_.compositor != Compositor::KWin;
    std::vector<std::string> args;
    if (as_nobody) {
      args = {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY), "--clear-groups"};
    }
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + runtime_.string(),
                                 "XDG_RUNTIME_DIR=" + runtime_.string()};
    switch (options_.compositor) {
      case Compositor::Sway: sway_command(args, env); break;
      case Compositor::Mutter: mutter_command(args, env); break;
      case Compositor::KWin:
        if (!kwin_command(args, env)) return;
        break;
    }
    if (as_nobody && !own_runtime()) return;

    tracker_core::testing::ChildOptions child;
    child.env = std::move(env);
    child.log = log_;
    child.group = tracker_core::testing::Group::Own;
    compositor_.emplace(args, child);
    if (!compositor_->started()) return;

    // The compositor names its sockets itself; they appear once it listens.
    if (!wait_for([this] { return find_sockets() || !compositor_->running(); }, START_WAIT) || !find_sockets()) return;
    if (options_.compositor == Compositor::Sway) {
      if (!wait_for([this] { return ask({"-t", "get_outputs"}); }, START_WAIT)) return;
      if (options_.x == XWayland::On && !start_x()) return;
    } else if (!noted_display()) {
      return;
    }
    if (options_.compositor == Compositor::Mutter && !mutter_answers()) return;
    ready_ = true;
  }

  ~WaylandSession() {
    remote_desktop_.reset();
    started_.clear();
    // The compositor's program ends (and Mutter with it), wherever the
    // compositor put it.
    if (lifeline_) lifeline_->let_go();
    compositor_.reset();
    lifeline_.reset();
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
  }

  WaylandSession(const WaylandSession &) = delete;
  WaylandSession &operator=(const WaylandSession &) = delete;

  bool ready() const { return ready_; }
  // The Wayland socket's absolute path: a WAYLAND_DISPLAY that needs no
  // XDG_RUNTIME_DIR.
  const std::string &wayland_display() const { return wayland_; }
  // sway's IPC socket; empty on the others.
  const std::string &swaysock() const { return swaysock_; }
  // ":N" with XWayland, else empty.
  const std::string &x_display() const { return x_display_; }
  pid_t compositor_pid() const { return compositor_ ? compositor_->pid() : 0; }
  // The X window the compositor, as XWayland's window manager, calls
  // active (_NET_ACTIVE_WINDOW): 0 while a Wayland window is; none without
  // XWayland or while the property is not set.
  std::optional<std::uint32_t> active_x_window() const {
    if (x_display_.empty()) return std::nullopt;
    xcb_connection_t *conn = xcb_connect(x_display_.c_str(), nullptr);
    std::optional<std::uint32_t> out;
    if (xcb_connection_has_error(conn) == 0) {
      const char NAME[] = "_NET_ACTIVE_WINDOW";
      xcb_intern_atom_reply_t *atom =
          xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, sizeof NAME - 1, NAME), nullptr);
      if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        xcb_get_property_reply_t *prop = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        if (prop != nullptr && xcb_get_property_value_length(prop) == 4) {
          out = *static_cast<const std::uint32_t *>(xcb_get_property_value(prop));
        }
        std::free(prop);
      }
      std::free(atom);
    }
    xcb_disconnect(conn);
    return out;
  }
  Compositor compositor() const { return options_.compositor; }
  // What the desktop calls itself to its programs (XDG_CURRENT_DESKTOP).
  std::string desktop() const {
    switch (options_.compositor) {
      case Compositor::Sway: return "sway";
      case Compositor::Mutter: return "GNOME";
      case Compositor::KWin: return "KDE";
    }
    return "sway";
  }

  // The variables a program needs to be a client of this session, as
  // "NAME=value".
  std::vector<std::string> client_env() const {
    std::vector<std::string> env{"WAYLAND_DISPLAY=" + wayland_, "XDG_CURRENT_DESKTOP=" + desktop()};
    if (!swaysock_.empty()) env.push_back("SWAYSOCK=" + swaysock_);
    if (!x_display_.empty()) env.push_back("DISPLAY=" + x_display_);
    return env;
  }

  // Makes this process (and what it starts afterwards) a client of the
  // session; without XWayland it has no X display at all.
  void use_in_this_process() const {
    for (const char *name : {"SWAYSOCK", "DISPLAY"}) ::unsetenv(name);
    for (const std::string &entry : client_env()) {
      const auto equals = entry.find('=');
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }

  // A program that runs until the session ends, with this process's
  // environment and the session's variables.
  std::optional<pid_t> start(const std::vector<std::string> &args, tracker_core::testing::ChildOptions options = {}) {
    if (!options.env) options.env = environment();
    const auto &program = started_.emplace_back(args, std::move(options));
    if (!program.started()) return std::nullopt;
    return program.pid();
  }

  // Types the text on the session's virtual keyboard, into the focused
  // window, as the compositor's seat delivers a person's keys. A client
  // may drop the first key after the virtual keyboard's keymap reaches it,
  // so a shift that changes nothing goes first, and the text a moment later.
  // Text of lower-case letters, digits and spaces.
  bool type(std::string_view text) {
    switch (options_.compositor) {
      case Compositor::Sway:
        return run({"wtype", "-M", "shift", "-m", "shift", "-s", "200", "--", std::string(text)});
      case Compositor::Mutter: {
        std::vector<std::vector<std::uint32_t>> keys;
        // Keysyms of Latin-1 characters are their code points.
        for (const char c : text) keys.push_back({static_cast<unsigned char>(c)});
        return mutter_keys(keys);
      }
      case Compositor::KWin: return run({options_.fake_keys.string(), "text", std::string(text)});
    }
    return false;
  }

  // Modifiers held for a key, e.g. "ctrl+alt+b" (ctrl, alt, shift,
  // return and lower-case letters).
  bool chord(std::string_view keys) {
    std::vector<std::string> names;
    for (std::string_view rest = keys; !rest.empty();) {
      const auto plus = rest.find('+');
      names.emplace_back(rest.substr(0, plus));
      rest.remove_prefix(plus == std::string_view::npos ? rest.size() : plus + 1);
    }
    if (names.empty()) return false;
    switch (options_.compositor) {
      case Compositor::Sway: {
        // As for typing: a shift that changes nothing takes the place of a
        // first key dropped when the keymap arrives, which here would be a
        // modifier of the chord.
        std::vector<std::string> args{"wtype", "-M", "shift", "-m", "shift", "-s", "200"};
        for (std::size_t i = 0; i + 1 < names.size(); ++i) args.insert(args.end(), {"-M", names[i]});
        args.insert(args.end(), {"-k", names.back() == "return" ? "Return" : names.back()});
        for (std::size_t i = names.size() - 1; i-- > 0;) args.insert(args.end(), {"-m", names[i]});
        return run(args);
      }
      case Compositor::Mutter: {
        std::vector<std::uint32_t> syms;
        for (const std::string &n : names) {
          if (n == "ctrl") syms.push_back(0xffe3);  // Control_L
          else if (n == "alt") syms.push_back(0xffe9);  // Alt_L
          else if (n == "shift") syms.push_back(0xffe1);  // Shift_L
          else if (n == "return") syms.push_back(0xff0d);
          else if (n.size() == 1) syms.push_back(static_cast<unsigned char>(n[0]));
          else return false;
        }
        return mutter_keys({syms});
      }
      case Compositor::KWin: return run({options_.fake_keys.string(), "chord", std::string(keys)});
    }
    return false;
  }

  // Moves the pointer a pixel to and fro every 50 ms for that long, never
  // pausing, as a person's hand on the session's seat: on sway through its
  // virtual pointer, on KWin through its fake input, on Mutter through its
  // remote desktop service. Returns when the last move was taken.
  bool move_pointer(std::chrono::seconds how_long) {
    if (options_.compositor != Compositor::Mutter) {
      // A busy compositor holds the hand back now and then.
      return run({options_.hand.string(), "move", std::to_string(how_long.count())}, how_long + START_WAIT);
    }
    if (!remote_desktop()) return false;
    return steady_hand(how_long, [&](int dx) {
      return dbus::call(remote_desktop_->bus.get(),
                        {"org.gnome.Mutter.RemoteDesktop", remote_desktop_->session.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                         g_variant_new("(dd)", static_cast<double>(dx), 0.0)},
                        INPUT_WAIT)
          .has_value();
    });
  }

  // On sway and KWin: a window that holds an idle inhibitor (as a video
  // player does) until the session ends; whether the compositor has it.
  bool hold_idle_inhibitor() {
    const auto said = runtime_ / "inhibitor.log";
    tracker_core::testing::ChildOptions options;
    options.log = said;
    if (!start({options_.hand.string(), "inhibit"}, std::move(options))) return false;
    return wait_for([&] {
      std::ifstream in(said);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find("inhibiting") != std::string::npos;
    });
  }

  // A sway command, as `swaymsg` gives it (e.g. "focus left").
  bool command(std::string_view text) { return run({"swaymsg", std::string(text)}); }

  // The compositor's tree of outputs, workspaces and windows.
  std::optional<nlohmann::json> tree() {
    tracker_core::testing::ChildOptions options;
    options.env = environment();
    options.collect = tracker_core::testing::Collect::Output;
    tracker_core::testing::Child child({"swaymsg", "-r", "-t", "get_tree"}, options);
    if (child.wait_exit(std::chrono::seconds(30)) != 0) return std::nullopt;
    auto parsed = nlohmann::json::parse(child.output(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // The focused window's node, none when no window has the focus.
  std::optional<nlohmann::json> focused() {
    const auto all = tree();
    if (!all) return std::nullopt;
    return find_focused(*all);
  }

  // Waits, at most 30 s unless told (a loaded machine is slow to start
  // programs), until the condition holds.
  bool wait_for(const std::function<bool()> &condition, std::chrono::seconds most = std::chrono::seconds(30)) {
    return tracker_core::testing::poll_until(condition, most, std::chrono::milliseconds(50));
  }

 private:
  static std::optional<nlohmann::json> find_focused(const nlohmann::json &node) {
    if (node.value("focused", false) && node.contains("pid")) return node;
    for (const char *key : {"nodes", "floating_nodes"}) {
      if (!node.contains(key)) continue;
      for (const auto &child : node[key]) {
        if (auto found = find_focused(child)) return found;
      }
    }
    return std::nullopt;
  }

  // XWayland puts its socket in /tmp/.X11-unix, which must belong to root
  // and be open to all (as an X server run by root leaves it), or it
  // refuses to listen.
  static bool x11_socket_folder() {
    const char *folder = "/tmp/.X11-unix";
    ::mkdir(folder, 01777);
    struct stat st {};
    if (::stat(folder, &st) != 0) return false;
    if (::geteuid() == 0 && (st.st_uid != 0 || (st.st_mode & 07777) != 01777)) {
      if (::chown(folder, 0, 0) != 0 || ::chmod(folder, 01777) != 0) return false;
    }
    return true;
  }

  // A loaded runner starts a compositor slowly, KWin above all, and many
  // sessions starting at once on a machine with every core busy slower
  // still; one that ends is not waited for.
  static constexpr std::chrono::seconds START_WAIT{180};
  static constexpr std::chrono::seconds CALL_WAIT{10};
  // Each key and pointer move on Mutter is a call to it, which a busy
  // compositor may leave unanswered a long while: it is waited for as long
  // as the compositor is given to start, never sent again (a key that came
  // late would come twice). A compositor that ends answers at once.
  static constexpr std::chrono::seconds INPUT_WAIT = START_WAIT;
  static constexpr const char *SOCKET = "wayland-quorvane";

  void sway_command(std::vector<std::string> &args, std::vector<std::string> &env) {
    const auto config = runtime_ / "config";
    std::ofstream(config) << "output HEADLESS-1 resolution " << options_.size << "\n"
                          << "xwayland " << (options_.x == XWayland::On ? "force" : "disable") << "\n"
                          << "focus_follows_mouse no\n";
    args.insert(args.end(), {"sway", "-c", config.string()});
    env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
  }

  // Mutter and KWin start a program once they (and XWayland) are up, with
  // the X display in its environment: it writes that down, lets root in
  // and stays, as Mutter ends with it, until the session ends.
  std::string display_note() {
    const auto file = runtime_ / "display";
    const auto script = runtime_ / "note.sh";
    lifeline_.emplace(runtime_ / "session");
    std::ofstream(script) << lifeline_->around(
        "if [ -n \"$DISPLAY\" ]; then xhost +si:localuser:root >/dev/null || exit 1; fi\n"
        "printf '%s\\n' \"$DISPLAY\" > " + file.string() + ".part && mv " + file.string() + ".part " + file.string());
    return script.string();
  }

  void mutter_command(std::vector<std::string> &args, std::vector<std::string> &env) {
    args.insert(args.end(), {"mutter", "--wayland", "--headless", "--virtual-monitor", options_.size,
                             "--wayland-display", SOCKET});
    if (options_.x == XWayland::Off) args.push_back("--no-x11");
    args.insert(args.end(), {"--", "sh", display_note()});
    // Settings from memory: the bus starts no settings service.
    env.insert(env.end(), {"DBUS_SESSION_BUS_ADDRESS=" + options_.session_bus, "GSETTINGS_BACKEND=memory",
                           "XDG_SESSION_TYPE=wayland"});
  }

  bool kwin_command(std::vector<std::string> &args, std::vector<std::string> &env) {
    const auto program = tracker_core::testing::find_program("kwin_wayland");
    if (!program || options_.fake_keys.empty()) return false;
    // A copy carries no file capability.
    const auto copy = runtime_ / "kwin_wayland";
    std::error_code ec;
    if (!std::filesystem::copy_file(*program, copy, ec)) return false;
    const auto x = options_.size.find('x');
    args.insert(args.end(), {copy.string(), "--virtual", "--width", options_.size.substr(0, x), "--height",
                             options_.size.substr(x + 1), "--socket", SOCKET});
    if (options_.x == XWayland::On) args.push_back("--xwayland");
    args.push_back("sh " + display_note());
    env.insert(env.end(), {"DBUS_SESSION_BUS_ADDRESS=" + options_.session_bus, "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1",
                           "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"});
    return true;
  }

  bool own_runtime() const {
    if (::chown(runtime_.c_str(), NOBODY, NOBODY) != 0) return false;
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(runtime_, ec)) {
      if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) return false;
    }
    return true;
  }

  bool find_sockets() {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(runtime_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(ec)) continue;
      if (name.starts_with("wayland-")) wayland_ = entry.path().string();
      if (name.starts_with("sway-ipc.")) swaysock_ = entry.path().string();
    }
    return !wayland_.empty() && (options_.compositor != Compositor::Sway || !swaysock_.empty());
  }

  // The display the compositor's program wrote down, once it is up.
  bool noted_display() {
    const auto file = runtime_ / "display";
    if (!wait_for([&] { return std::filesystem::exists(file) || !compositor_->running(); }, START_WAIT)) return false;
    if (!std::filesystem::exists(file)) return false;
    std::ifstream in(file);
    std::getline(in, x_display_);
    if (options_.x == XWayland::On) return !x_display_.empty() && x_answers();
    x_display_.clear();
    return true;
  }

  bool mutter_answers() const {
    return tracker_core::testing::poll_until(
        [&] {
          auto bus = dbus::connect(options_.session_bus);
          return bus && dbus::call(bus->get(),
                                   {"org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop", "SupportedDeviceTypes"),
                                    "(v)"},
                                   CALL_WAIT)
                            .has_value();
        },
        START_WAIT, std::chrono::milliseconds(100));
  }

  // Each group of keysyms pressed in order and let go in the other, through
  // a remote desktop session of the test's own, kept for the session's life
  // (it belongs to the connection that made it).
  bool remote_desktop() {
    const char *SERVICE = "org.gnome.Mutter.RemoteDesktop";
    const char *SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
    if (!remote_desktop_) {
      auto bus = dbus::connect(options_.session_bus);
      if (!bus) return false;
      const auto made = dbus::call(bus->get(),
                                   {SERVICE, "/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession", nullptr, "(o)"},
                                   INPUT_WAIT);
      if (!made) return false;
      const gchar *path = nullptr;
      g_variant_get(made->get(), "(&o)", &path);
      std::string session = path;
      if (!dbus::call(bus->get(), {SERVICE, session.c_str(), SESSION, "Start"}, INPUT_WAIT)) return false;
      remote_desktop_.emplace(RemoteDesktop{*bus, std::move(session)});
    }
    return true;
  }

  bool mutter_keys(const std::vector<std::vector<std::uint32_t>> &groups) {
    const char *SERVICE = "org.gnome.Mutter.RemoteDesktop";
    const char *SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
    if (!remote_desktop()) return false;
    const auto key = [&](std::uint32_t keysym, bool down) {
      return dbus::call(remote_desktop_->bus.get(),
                        {SERVICE, remote_desktop_->session.c_str(), SESSION, "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", keysym, down ? TRUE : FALSE)},
                        INPUT_WAIT)
          .has_value();
    };
    bool done = true;
    for (const auto &group : groups) {
      for (auto k = group.begin(); done && k != group.end(); ++k) done = key(*k, true);
      for (auto k = group.rbegin(); k != group.rend(); ++k) done = key(*k, false) && done;
    }
    return done;
  }

  // The compositor starts XWayland itself and gives its display only to
  // what it starts, so one of its own children writes it down and lets root
  // in.
  bool start_x() {
    const auto file = runtime_ / "display";
    const std::string note = "xhost +si:localuser:root >/dev/null && printf %s \"$DISPLAY\" > " + file.string() +
                             ".part && mv " + file.string() + ".part " + file.string();
    if (!command("exec " + note)) return false;
    if (!wait_for([&] { return std::filesystem::exists(file) || !compositor_->running(); }, START_WAIT) ||
        !std::filesystem::exists(file)) {
      return false;
    }
    std::ifstream in(file);
    std::getline(in, x_display_);
    if (x_display_.empty()) return false;
    return x_answers();
  }

  // xhost has run by now; the server only has to accept.
  bool x_answers() {
    return wait_for(
        [this] {
          xcb_connection_t *conn = xcb_connect(x_display_.c_str(), nullptr);
          const bool up = xcb_connection_has_error(conn) == 0;
          xcb_disconnect(conn);
          return up || !compositor_->running();
        },
        START_WAIT) &&
           compositor_->running();
  }

  // This process's environment with the session's variables, and a home
  // of the session's own: a terminal's shell reads and writes its home's
  // files, which must not be the person's.
  std::vector<std::string> environment() const {
    static constexpr std::array<std::string_view, 10> OWN{
        "WAYLAND_DISPLAY=", "SWAYSOCK=",       "DISPLAY=",        "HOME=",           "XDG_CONFIG_HOME=",
        "XDG_DATA_HOME=",   "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "XDG_CURRENT_DESKTOP=", "XDG_SESSION_TYPE="};
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (std::ranges::any_of(OWN, [&](std::string_view name) { return entry.starts_with(name); })) continue;
      env.emplace_back(entry);
    }
    const auto mine = client_env();
    env.insert(env.end(), mine.begin(), mine.end());
    const std::filesystem::path home = runtime_ / "home";
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    env.push_back("HOME=" + home.string());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.push_back(std::string(name) + "=" + (home / name).string());
    }
    return env;
  }

  bool ask(const std::vector<std::string> &args) {
    std::vector<std::string> all{"swaymsg"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }

  bool run(const std::vector<std::string> &args, std::chrono::seconds most = std::chrono::seconds(30)) {
    if (wayland_.empty()) return false;
    tracker_core::testing::ChildOptions options;
    options.env = environment();
    options.log = log_;
    return tracker_core::testing::run(args, options, most) == 0;
  }

  struct RemoteDesktop {
    dbus::Connection bus;
    std::string session;
  };

  Options options_;
  std::filesystem::path log_;
  std::filesystem::path runtime_;
  std::optional<tracker_core::testing::Lifeline> lifeline_;
  std::optional<tracker_core::testing::Child> compositor_;
  std::optional<RemoteDesktop> remote_desktop_;
  std::deque<tracker_core::testing::Child> started_;
  std::string wayland_;
  std::string swaysock_;
  std::string x_display_;
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
