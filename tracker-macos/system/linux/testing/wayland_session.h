#pragma once
// A private Wayland session for tests and benchmarks: sway on its headless
// backend with software rendering, and XWayland when asked, ended with the
// object. Its clients reach it through absolute socket paths, so the test's
// own XDG_RUNTIME_DIR stays its own.
//
// sway refuses to run as root; run as root (as CI does), the compositor
// runs as the unprivileged "nobody" in a runtime folder it owns, and the
// test's programs, still root, reach its sockets anyway. XWayland admits
// only its own user, so root is let in with xhost.

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"

namespace tracker_macos::linux_system::testing {

class WaylandSession {
 public:
  enum class XWayland { Off, On };

  static constexpr uid_t NOBODY = 65534;

  static bool available(XWayland x = XWayland::Off) {
    using tracker_core::testing::installed;
    const bool as_root = ::geteuid() == 0;
    return installed("sway") && installed("swaymsg") && (!as_root || installed("setpriv")) &&
           (x == XWayland::Off || (installed("Xwayland") && (!as_root || installed("xhost"))));
  }

  // The session's log goes to `log` (sway's own lines, for a failing test
  // to show). ready() tells whether it came up.
  explicit WaylandSession(XWayland x = XWayland::Off, std::filesystem::path log = "/dev/null",
                          std::string size = "1280x800")
      : log_(std::move(log)) {
    std::string pattern = "/tmp/quorvane-wl-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    runtime_ = pattern;
    const bool as_root = ::geteuid() == 0;
    if (as_root && ::chown(runtime_.c_str(), NOBODY, NOBODY) != 0) return;
    if (x == XWayland::On && !x11_socket_folder()) return;

    const auto config = runtime_ / "config";
    {
      std::ofstream out(config);
      out << "output HEADLESS-1 resolution " << size << "\n"
          << "xwayland " << (x == XWayland::On ? "force" : "disable") << "\n"
          << "focus_follows_mouse no\n";
    }
    ::chmod(config.c_str(), 0644);

    std::vector<std::string> args;
    if (as_root) {
      args = {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY), "--clear-groups"};
    }
    args.insert(args.end(), {"sway", "-c", config.string()});
    tracker_core::testing::ChildOptions options;
    options.env = std::vector<std::string>{
        "PATH=/usr/bin:/bin",    "HOME=" + runtime_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
        "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
    };
    options.log = log_;
    options.group = tracker_core::testing::Group::Own;
    sway_.emplace(args, options);
    if (!sway_->started()) return;

    // The compositor names its sockets itself; both appear once it listens.
    if (!wait_for([this] { return find_sockets(); }) || !wait_for([this] { return ask({"-t", "get_outputs"}); })) {
      return;
    }
    if (x == XWayland::On && !start_x()) return;
    ready_ = true;
  }

  ~WaylandSession() {
    started_.clear();
    sway_.reset();
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
  }

  WaylandSession(const WaylandSession &) = delete;
  WaylandSession &operator=(const WaylandSession &) = delete;

  bool ready() const { return ready_; }
  // The Wayland socket's absolute path: a WAYLAND_DISPLAY that needs no
  // XDG_RUNTIME_DIR.
  const std::string &wayland_display() const { return wayland_; }
  const std::string &swaysock() const { return swaysock_; }
  // ":N" with XWayland, else empty.
  const std::string &x_display() const { return x_display_; }
  pid_t compositor_pid() const { return sway_ ? sway_->pid() : 0; }

  // The variables a program needs to be a client of this session, as
  // "NAME=value".
  std::vector<std::string> client_env() const {
    std::vector<std::string> env{"WAYLAND_DISPLAY=" + wayland_, "SWAYSOCK=" + swaysock_};
    if (!x_display_.empty()) env.push_back("DISPLAY=" + x_display_);
    return env;
  }

  // Makes this process (and what it starts afterwards) a client of the
  // session; without XWayland it has no X display at all.
  void use_in_this_process() const {
    ::setenv("WAYLAND_DISPLAY", wayland_.c_str(), 1);
    ::setenv("SWAYSOCK", swaysock_.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    if (x_display_.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", x_display_.c_str(), 1);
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
  bool type(std::string_view text) {
    return run({"wtype", "-M", "shift", "-m", "shift", "-s", "200", "--", std::string(text)});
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

  bool find_sockets() {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(runtime_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(ec)) continue;
      if (name.starts_with("wayland-")) wayland_ = entry.path().string();
      if (name.starts_with("sway-ipc.")) swaysock_ = entry.path().string();
    }
    return !wayland_.empty() && !swaysock_.empty();
  }

  // The compositor starts XWayland itself and gives its display only to
  // what it starts, so one of its own children writes it down and lets root
  // in.
  bool start_x() {
    const auto file = runtime_ / "display";
    const std::string note = "xhost +si:localuser:root >/dev/null && printf %s \"$DISPLAY\" > " + file.string() +
                             ".part && mv " + file.string() + ".part " + file.string();
    if (!command("exec " + note)) return false;
    if (!wait_for([&] { return std::filesystem::exists(file); })) return false;
    std::ifstream in(file);
    std::getline(in, x_display_);
    if (x_display_.empty()) return false;
    // xhost has run by now; the server only has to accept.
    return wait_for([this] {
      xcb_connection_t *conn = xcb_connect(x_display_.c_str(), nullptr);
      const bool up = xcb_connection_has_error(conn) == 0;
      xcb_disconnect(conn);
      return up;
    });
  }

  // This process's environment with the session's variables, and a home
  // of the session's own: a terminal's shell reads and writes its home's
  // files, which must not be the person's.
  std::vector<std::string> environment() const {
    static constexpr std::array<std::string_view, 8> OWN{"WAYLAND_DISPLAY=", "SWAYSOCK=",        "DISPLAY=",
                                                         "HOME=",            "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                                         "XDG_CACHE_HOME=",  "XDG_STATE_HOME="};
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

  bool run(const std::vector<std::string> &args) {
    if (swaysock_.empty()) return false;
    tracker_core::testing::ChildOptions options;
    options.env = environment();
    options.log = log_;
    return tracker_core::testing::run(args, options, std::chrono::seconds(30)) == 0;
  }

  std::filesystem::path log_;
  std::filesystem::path runtime_;
  std::optional<tracker_core::testing::Child> sway_;
  std::deque<tracker_core::testing::Child> started_;
  std::string wayland_;
  std::string swaysock_;
  std::string x_display_;
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
