#pragma once
// A private X session for tests and benchmarks: Xvfb on a display number it
// picks itself, with openbox managing its windows, both ended with the
// object. Programs started through it (xdotool, xmessage) get that display.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-macos/system/linux/testing/x_requests.h"

namespace tracker_macos::linux_system::testing {

using tracker_core::testing::Child;

// Points this process's home and XDG folders into a test's own folder, with
// in-memory settings, so that nothing started reads or writes the real ones.
inline void private_home(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  // Programs are named from the test's own desktop files, never from the
  // machine's, which a desktop's packages add to: the machine's shared data
  // (settings schemas, themes, icons) without its applications.
  const auto data = home / ".system-data";
  ::mkdir(data.c_str(), 0700);
  for (const char* shared : {"/usr/local/share", "/usr/share"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(shared, ec)) {
      if (entry.path().filename() == "applications") continue;
      std::filesystem::create_directory_symlink(entry.path(), data / entry.path().filename(), ec);
    }
  }
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  const auto runtime = home / "run";
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

class XSession {
 public:
  static bool available() {
    return tracker_core::testing::installed("Xvfb") && tracker_core::testing::installed("openbox");
  }

  // Sets DISPLAY for this process (and clears the Wayland session's
  // variables), so that what is made afterwards uses the session. ready()
  // tells whether it came up. The server options add to the usual ones
  // (e.g. "-extension", "MIT-SCREEN-SAVER" leaves that extension out, as
  // XWayland does).
  explicit XSession(std::string size = "1024x768x24", const std::vector<std::string>& server_options = {}) {
    // The server inherits the pipe's writing end, which alone is left
    // open across exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFD, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size,
                                  "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), server_options.begin(), server_options.end());
    xvfb_.emplace(args);
    ::close(fds[1]);
    if (!xvfb_->started()) {
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    // The server writes its display number once it accepts clients; a
    // server that ends closes the pipe instead.
    pollfd p{fds[0], POLLIN, 0};
    const int most_ms = static_cast<int>(std::chrono::milliseconds(START_WAIT).count());
    while (::poll(&p, 1, most_ms) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    // An X session has no compositor: what the test's own desktop may have
    // set would have the programs read that desktop instead.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SWAYSOCK");
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    conn_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(conn_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
    // The window manager reads its settings and writes its log in its
    // home: one of its own, never the person's.
    std::string wm_home = "/tmp/quorvane-wm-XXXXXX";
    if (::mkdtemp(wm_home.data()) == nullptr) return;
    wm_home_ = wm_home;
    tracker_core::testing::ChildOptions wm_options;
    wm_options.env = std::vector<std::string>{};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") &&
          !entry.starts_with("XDG_CACHE_HOME=") && !entry.starts_with("XDG_DATA_HOME=")) {
        wm_options.env->emplace_back(entry);
      }
    }
    wm_options.env->push_back("HOME=" + wm_home);
    wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, wm_options);
    ready_ = wm_->started() &&
             wait_for([this] { return root_window("_NET_SUPPORTING_WM_CHECK") != 0 || !wm_->running(); }, START_WAIT) &&
             wm_->running() && managing();
  }

  // Ends what was started on it, the window manager, then the server.
  ~XSession() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    started_.clear();
    wm_.reset();
    xvfb_.reset();
    std::error_code ec;
    if (!wm_home_.empty()) std::filesystem::remove_all(wm_home_, ec);
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

  // A program that runs until the session ends.
  std::optional<pid_t> start(const std::vector<std::string>& args) {
    const Child& program = started_.emplace_back(args);
    if (!program.started()) return std::nullopt;
    return program.pid();
  }

  // A window of one colour (0xRRGGBB) that no window manager frames.
  void paint(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height, std::uint32_t rgb) {
    const xcb_window_t window = xcb_generate_id(conn_);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(conn_, window);
    xcb_flush(conn_);
  }

  enum class Managed { Yes, No };

  // A window of upright black and white stripes, 4 pixels each, with the
  // given window type (an atom's name), which the window manager manages or
  // not (an override-redirect window, as pop-ups are).
  xcb_window_t striped(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                       const std::string& type, Managed managed) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_pixmap_t tile = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, tile, root_, 8, 1);
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, tile, XCB_GC_FOREGROUND, &screen->black_pixel);
    const xcb_rectangle_t black{0, 0, 4, 1};
    xcb_poly_fill_rectangle(conn_, tile, gc, 1, &black);
    xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &screen->white_pixel);
    const xcb_rectangle_t white{4, 0, 4, 1};
    xcb_poly_fill_rectangle(conn_, tile, gc, 1, &white);
    xcb_free_gc(conn_, gc);

    const xcb_window_t window = xcb_generate_id(conn_);
    const std::uint32_t values[] = {tile, managed == Managed::No ? 1u : 0u};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_free_pixmap(conn_, tile);
    const xcb_atom_t kind = atom(type);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &kind);
    xcb_map_window(conn_, window);
    xcb_flush(conn_);
    return window;
  }

  // A dock-type window, as a desktop's panel is, that lists the text (a
  // window's title) again and again in black on white, as a task bar does,
  // with the server's own "fixed" font.
  xcb_window_t task_bar(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                        const std::string& title) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_pixmap_t face = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, face, root_, width, height);
    const xcb_font_t font = xcb_generate_id(conn_);
    xcb_open_font(conn_, font, 5, "fixed");
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    const std::uint32_t white[] = {screen->white_pixel};
    xcb_create_gc(conn_, gc, face, XCB_GC_FOREGROUND, white);
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(conn_, face, gc, 1, &all);
    const std::uint32_t ink[] = {screen->black_pixel, screen->white_pixel, font};
    xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, ink);
    const std::string entry = title.substr(0, 200) + "  ";
    // The font's cells are 6 points wide: each entry follows the last.
    for (std::int32_t left = 0; left < width; left += std::int32_t(entry.size()) * 6) {
      for (std::int32_t base = 12; base < height; base += 14) {
        xcb_image_text_8(conn_, std::uint8_t(entry.size()), face, gc, std::int16_t(left), std::int16_t(base),
                         entry.c_str());
      }
    }
    xcb_free_gc(conn_, gc);
    xcb_close_font(conn_, font);
    const xcb_window_t window = xcb_generate_id(conn_);
    const std::uint32_t values[] = {face};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, values);
    xcb_free_pixmap(conn_, face);
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dock);
    xcb_map_window(conn_, window);
    xcb_flush(conn_);
    return window;
  }

  // Sets a 32-bit cardinal property of a window.
  void set_cardinal(xcb_window_t window, const std::string& name, std::uint32_t value) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(conn_);
  }

  // Asks the window manager, as a pager would, to minimise a window.
  void minimise(xcb_window_t window) {
    constexpr std::uint32_t ICONIC_STATE = 3;
    ask_window_manager(conn_, root_, window, "WM_CHANGE_STATE", {ICONIC_STATE, 0, 0, 0, 0});
  }

  xcb_atom_t atom(const std::string& name) { return intern_atom(conn_, name); }

  // How many connections the process has open to the server, as the
  // server's resource extension counts its clients.
  int clients_of(pid_t pid) {
    const xcb_res_client_id_spec_t all{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(conn_, xcb_res_query_client_ids(conn_, 1, &all), nullptr);
    if (reply == nullptr) return -1;
    int count = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0; xcb_res_client_id_value_next(&it)) {
      if (xcb_res_client_id_value_value_length(it.data) >= 1 &&
          *xcb_res_client_id_value_value(it.data) == static_cast<std::uint32_t>(pid)) {
        ++count;
      }
    }
    std::free(reply);
    return count;
  }

  // A window property of the root window (a window or cardinal), 0 when unset.
  std::uint32_t root_window(const std::string& name) {
    const auto all = root_windows(name);
    return all.empty() ? 0 : all.front();
  }

  std::vector<std::uint32_t> root_windows(const std::string& name) {
    const auto atom_cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(conn_, atom_cookie, nullptr);
    if (atom == nullptr) return {};
    const auto cookie = xcb_get_property(conn_, 0, root_, atom->atom, XCB_ATOM_ANY, 0, 1024);
    std::free(atom);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, nullptr);
    if (reply == nullptr) return {};
    std::vector<std::uint32_t> values;
    if (reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // Waits, at most 30 s unless told (a busy machine is slow to start
  // programs), until the condition holds, checking it again at each change
  // of a root window property (the window manager announces itself, its
  // client list and the active window there).
  bool wait_for(const std::function<bool()>& condition, std::chrono::seconds most = std::chrono::seconds(30)) {
    return tracker_core::testing::poll_until(condition, most, [this](std::chrono::milliseconds left) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        std::free(event);
        return;
      }
      // Bounded, so that a change made before the property was asked for
      // cannot be missed for long.
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    });
  }

 private:
  // Whether the window manager manages new windows yet: it announces itself
  // before its start-up is over, and a window mapped meanwhile may stay
  // unmanaged (and unmapped) for good. A probe window is mapped again until
  // it is managed, then destroyed.
  bool managing() {
    const xcb_window_t probe = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto mapped = std::chrono::steady_clock::now();
    // Mapped again after a pause that doubles each time: a window manager
    // slowed by a busy machine would never finish managing a window
    // unmapped every half second.
    auto pause = std::chrono::milliseconds(500);
    xcb_map_window(conn_, probe);
    xcb_flush(conn_);
    const bool managed = wait_for(
        [&] {
          const auto clients = root_windows("_NET_CLIENT_LIST");
          if (std::find(clients.begin(), clients.end(), probe) != clients.end()) return true;
          if (std::chrono::steady_clock::now() - mapped > pause) {
            xcb_unmap_window(conn_, probe);
            xcb_map_window(conn_, probe);
            xcb_flush(conn_);
            mapped = std::chrono::steady_clock::now();
            pause *= 2;
          }
          return false;
        },
        START_WAIT);
    xcb_destroy_window(conn_, probe);
    xcb_flush(conn_);
    return managed && wait_for(
                          [&] {
                            const auto clients = root_windows("_NET_CLIENT_LIST");
                            return std::find(clients.begin(), clients.end(), probe) == clients.end();
                          },
                          START_WAIT);
  }

  // How long the server and the window manager are given to come up: on a
  // machine with every core busy, many sessions starting at once take far
  // longer than one alone. One that ends is not waited for.
  static constexpr std::chrono::seconds START_WAIT{180};

  std::optional<Child> xvfb_;
  std::optional<Child> wm_;
  std::filesystem::path wm_home_;
  std::deque<Child> started_;
  std::string display_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
