#pragma once
// A desk where the person types in a program of their own beside the
// program's window: the X test desktop (openbox under Xvfb), or KWin or
// Mutter with the window on their XWayland. The person's keys go in where a
// person's would, on the X server's own input or on the compositor's seat,
// which a person's keyboard reaches first; the window manager's word on the
// windows (their stacking, the active one, the minimised) is read on the
// desk's X server.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"

namespace quorvane_lib::e2e::testing {

enum class Desk { Openbox, KWin, Mutter };

inline const char* desk_name(Desk d) {
  switch (d) {
    case Desk::Openbox: return "openbox";
    case Desk::KWin: return "kwin";
    case Desk::Mutter: return "mutter";
  }
  return "";
}

inline std::string desk_test_name(const ::testing::TestParamInfo<Desk>& info) { return desk_name(info.param); }

inline void PrintTo(Desk d, std::ostream* out) { *out << desk_name(d); }

// The person's own program: an entry that writes what it was given when
// Return is pressed, and ends. It runs on the desk's X server, so that the
// window manager's stacking of it and of the program's window can be read.
class Typist {
 public:
  Typist(const std::string& display, const fs::path& folder)
      : child_({"zenity", "--entry", "--title", "Notes", "--text", "Write"}, options(display, folder)) {}

  pid_t pid() const { return child_.pid(); }
  std::optional<int> wait_exit() { return child_.wait_exit(LONG_WAIT); }
  std::string output() const { return child_.output(); }

 private:
  static tracker_core::testing::ChildOptions options(const std::string& display, const fs::path& folder) {
    auto env = shell::testing::home_under(folder, folder / "run");
    env.insert({{"DISPLAY", display}, {"GDK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", ""}, {"NO_AT_BRIDGE", "1"},
                {"GSETTINGS_BACKEND", "memory"}});
    tracker_core::testing::ChildOptions o;
    o.env = shell::testing::environment(env);
    o.collect = tracker_core::testing::Collect::Output;
    return o;
  }

  tracker_core::testing::Child child_;
};

// The text with each run of one character written once: a compositor held
// up by a busy machine lets a key go late, and the key repeats meanwhile.
// (The words typed have no letter twice in a row.)
inline std::string without_repeats(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

class TypingDesk {
 public:
  using WaylandSession = tracker_macos::linux_system::testing::WaylandSession;

  // Whether the desk runs here, with xdotool and the person's program.
  static bool available(Desk desk) {
    const bool desktop = desk == Desk::Openbox
                             ? World::available()
                             : WaylandSession::available(WaylandSession::XWayland::On, compositor_of(desk)) &&
                                   tracker_core::testing::installed("xdotool");
    return desktop && tracker_core::testing::installed("zenity");
  }

  // The world's screen is its own X session on openbox, the one given
  // otherwise; the compositor's log goes into the folder.
  TypingDesk(World& world, Desk desk, const fs::path& log_folder) : desk_(desk) {
    if (desk == Desk::Openbox) {
      display_ = world.session().display();
    } else {
      const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      log_ = log_folder / (std::string(desk_name(desk)) + ".log");
      wayland_.emplace(WaylandSession::Options{.compositor = compositor_of(desk),
                                               .x = WaylandSession::XWayland::On,
                                               .log = log_,
                                               .session_bus = bus != nullptr ? bus : "",
                                               .fake_keys = FAKE_KEYS_PROGRAM,
                                               .hand = WAYLAND_HAND});
      if (!wayland_->ready()) return;
      for (const std::string& entry : wayland_->client_env()) {
        client_[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
      }
      display_ = wayland_->x_display();
    }
    screen_.emplace(display_);
  }

  // Whether the desk came up; why not when it didn't.
  bool ready(std::string& why) const {
    if (screen_) return true;
    why = std::string(desk_name(desk_)) + " didn't come up; its log is " + log_.string();
    return false;
  }

  Desk desk() const { return desk_; }
  bool wayland() const { return wayland_.has_value(); }
  const std::string& display() const { return display_; }
  // What the program's environment needs to show on the desk.
  const std::map<std::string, std::string>& client() const { return client_; }
  Screen& screen() { return *screen_; }

  // Lower-case letters and spaces, into the window that has the keyboard.
  bool type(const std::string& text) {
    return wayland_ ? wayland_->type(text) : xdotool({"type", "--delay", "30", text});
  }
  // Modifiers held for a key, e.g. "ctrl+alt+w", or "return".
  bool press(const std::string& keys) {
    return wayland_ ? wayland_->chord(keys) : xdotool({"key", keys == "return" ? "Return" : keys});
  }
  // xdotool on the desk's X server (XWayland's pointer is not the
  // compositor's, so a click there is no person's).
  bool xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    tracker_core::testing::ChildOptions o;
    o.env = shell::testing::environment({{"DISPLAY", display_}});
    return tracker_core::testing::run(all, o) == 0;
  }

  xcb_window_t active() {
    const auto a = screen_->property(screen_->root(), "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0u : a.front();
  }
  // The window manager's word: 1 normal, 3 minimised.
  std::uint32_t wm_state(xcb_window_t w) {
    const auto state = screen_->property(w, "WM_STATE");
    return state.empty() ? 0u : state.front();
  }
  // Stacked above the other, as the window manager lists its windows.
  bool in_front_of(xcb_window_t above, xcb_window_t below) {
    const auto stack = screen_->property(screen_->root(), "_NET_CLIENT_LIST_STACKING");
    const auto a = std::ranges::find(stack, above), b = std::ranges::find(stack, below);
    return a != stack.end() && b != stack.end() && a > b;
  }
  bool asks_attention(xcb_window_t w) {
    return std::ranges::count(screen_->property(w, "_NET_WM_STATE"),
                              screen_->atom("_NET_WM_STATE_DEMANDS_ATTENTION")) == 1;
  }
  bool shown(xcb_window_t w, pid_t pid) { return std::ranges::count(screen_->shown_windows(pid), w) == 1; }

  // Hides the program's window by Ctrl+Alt+W pressed on it, as the person
  // does; again when the chord was lost (a compositor's virtual keyboard may
  // lose one just after it brought a keymap of its own).
  bool hide_by_hot_key(xcb_window_t w, pid_t pid) {
    if (!give_keyboard(w)) return false;
    for (int i = 0; i < 3; ++i) {
      if (!press("ctrl+alt+w")) return false;
      if (eventually([&] { return !shown(w, pid); }, std::chrono::seconds(10))) return true;
    }
    return false;
  }

  // The person's program's window, once it shows.
  std::optional<xcb_window_t> window_of(const Typist& typist) {
    std::optional<xcb_window_t> found;
    eventually([&] {
      const auto windows = screen_->shown_windows(typist.pid());
      if (!windows.empty()) found = windows.front();
      return found.has_value();
    });
    return found;
  }

  // Gives the keyboard to the window, as a click on it in a panel or a
  // pager does.
  bool give_keyboard(xcb_window_t w) {
    for (int i = 0; i < 3; ++i) {
      if (active() == w || (xdotool({"windowactivate", std::to_string(w)}) &&
                            eventually([&] { return active() == w; }, std::chrono::seconds(10)))) {
        return true;
      }
    }
    return false;
  }

 private:
  static WaylandSession::Compositor compositor_of(Desk desk) {
    return desk == Desk::Mutter ? WaylandSession::Compositor::Mutter : WaylandSession::Compositor::KWin;
  }

  Desk desk_;
  fs::path log_;
  std::optional<WaylandSession> wayland_;
  std::map<std::string, std::string> client_;
  std::string display_;
  std::optional<Screen> screen_;
};

// The program just started on the desk, signed in, at work and with its
// hot keys on: its main window, or what went wrong.
inline std::expected<xcb_window_t, std::string> at_work(TypingDesk& typing, const PageDriver& page, Child& program) {
  if (!page.shown_at_start(program, "Sign in")) return std::unexpected("no sign-in view: " + program.output());
  const auto signed_in = sign_in_by_command(page);
  if (!signed_in || !signed_in->contains("ok"))
    return std::unexpected("the sign-in answered " + (signed_in ? signed_in->dump() : std::string("nothing")));
  if (page.command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}) != Json{{"ok", nullptr}})
    return std::unexpected(std::string("work didn't start"));
  if (page.command("main", "set_shortcuts", Json{{"on", true}}) != Json{{"ok", nullptr}})
    return std::unexpected(std::string("the hot keys didn't come on"));
  std::optional<xcb_window_t> found;
  if (!eventually([&] { return (found = typing.screen().shown_window(program.pid(), "Quorvane")).has_value(); }))
    return std::unexpected(std::string("the main window didn't show"));
  return *found;
}

}  // namespace quorvane_lib::e2e::testing
