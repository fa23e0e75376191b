// The main window brought forward by the program itself (a reminder) while
// the person types in another program, on the X test desktop (openbox), on
// KWin and on Mutter (the window on their XWayland): whether it was open
// behind the person's program, hidden, or minimised by a close (these
// desktops show no tray), it comes forward in front of the person's program
// (on Mutter, which keeps it behind, asking for attention), a minimised one
// where it was, and every key the person types goes on reaching their
// program. Pictures of the openbox screen are kept in the build folder's
// artifacts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using tracker_macos::linux_system::testing::WaylandSession;

enum class Desk { Openbox, KWin, Mutter };

const char* desk_name(Desk d) {
  switch (d) {
    case Desk::Openbox: return "openbox";
    case Desk::KWin: return "kwin";
    case Desk::Mutter: return "mutter";
  }
  return "";
}

std::string test_name(const ::testing::TestParamInfo<Desk>& info) { return desk_name(info.param); }

void PrintTo(Desk d, std::ostream* out) { *out << desk_name(d); }

// Where the main window is when the reminder comes: open behind the
// person's program, hidden by the hot key, minimised by the window
// manager's close button or by the page's own close (on a desktop without
// a tray, both minimise it).
enum class Away { Open, Hidden, ClosedByTheFrame, ClosedByThePage };

const char* away_name(Away a) {
  switch (a) {
    case Away::Open: return "open";
    case Away::Hidden: return "hidden";
    case Away::ClosedByTheFrame: return "closed-by-the-frame";
    case Away::ClosedByThePage: return "closed-by-the-page";
  }
  return "";
}

// The person's own program: an entry that writes what it was given when
// Return is pressed, and ends. It runs on the desktop's X server, so that
// the window manager's stacking of it and of the main window can be read.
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
std::string without_repeats(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

class QuietlyForward : public ::testing::TestWithParam<Desk> {};

TEST_P(QuietlyForward, AReminderBringsTheWindowForwardAndTheKeyboardStaysWithThePerson) {
  const Desk desk = GetParam();
  using Compositor = WaylandSession::Compositor;
  const Compositor compositor = desk == Desk::Mutter ? Compositor::Mutter : Compositor::KWin;
  const bool desktop = desk == Desk::Openbox ? World::available()
                                             : WaylandSession::available(WaylandSession::XWayland::On, compositor) &&
                                                   tracker_core::testing::installed("xdotool");
  if (!desktop || !tracker_core::testing::installed("zenity")) {
    GTEST_SKIP() << "the desktop (Xvfb and openbox, or KWin with XWayland), xdotool or zenity is not installed";
  }
  World world({}, desk == Desk::Openbox ? World::Screen::Xvfb : World::Screen::Given);
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  const fs::path artifacts = fs::path(QUORVANE_ARTIFACTS) / "quietly-forward";
  fs::create_directories(artifacts);

  std::optional<WaylandSession> wayland;
  std::map<std::string, std::string> client;
  std::string display;
  if (desk != Desk::Openbox) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const fs::path log = artifacts / (std::string(desk_name(desk)) + ".log");
    wayland.emplace(WaylandSession::Options{.compositor = compositor,
                                            .x = WaylandSession::XWayland::On,
                                            .log = log,
                                            .session_bus = bus != nullptr ? bus : "",
                                            .fake_keys = FAKE_KEYS_PROGRAM,
                                            .hand = WAYLAND_HAND});
    ASSERT_TRUE(wayland->ready()) << desk_name(desk) << " didn't come up; its log is " << log;
    for (const std::string& entry : wayland->client_env()) {
      client[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    display = wayland->x_display();
  } else {
    display = world.session().display();
  }
  // The person's keys: on the X server's own input, or on the compositor's
  // seat, which a person's keyboard reaches first.
  const auto type = [&](const std::string& text) {
    return wayland ? wayland->type(text) : xdotool({"type", "--delay", "30", text});
  };
  const auto press = [&](const std::string& keys) {
    return wayland ? wayland->chord(keys) : xdotool({"key", keys == "return" ? "Return" : keys});
  };
  // A click on a window, as a panel's or a pager's (XWayland's pointer is
  // not the compositor's).
  const auto activate = [&](xcb_window_t w) {
    tracker_core::testing::ChildOptions o;
    o.env = shell::testing::environment({{"DISPLAY", display}});
    return tracker_core::testing::run({"xdotool", "windowactivate", std::to_string(w)}, o) == 0;
  };

  auto program = world.start_program(client);
  const PageDriver page(world.driver_socket());
  Screen screen(display);
  ASSERT_TRUE(page.shown_at_start(*program, "Sign in")) << program->output();
  const auto signed_in = sign_in_by_command(page);
  ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
  ASSERT_EQ(page.command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}), (Json{{"ok", nullptr}}));
  std::optional<xcb_window_t> found;
  ASSERT_TRUE(eventually([&] { return (found = screen.shown_window(program->pid(), "Quorvane")).has_value(); }));
  const xcb_window_t main = *found;

  const auto status = [&] { return page.status().value_or(Json::object()); };
  const auto shown = [&](xcb_window_t w, pid_t pid) {
    return std::ranges::count(screen.shown_windows(pid), w) == 1;
  };
  // The window manager's word: 1 normal, 3 minimised.
  const auto wm_state = [&](xcb_window_t w) {
    const auto state = screen.property(w, "WM_STATE");
    return state.empty() ? 0u : state.front();
  };
  const auto active = [&] {
    const auto a = screen.property(screen.root(), "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0u : a.front();
  };
  // Stacked above the other, as the window manager lists its windows.
  const auto in_front_of = [&](xcb_window_t above, xcb_window_t below) {
    const auto stack = screen.property(screen.root(), "_NET_CLIENT_LIST_STACKING");
    const auto a = std::ranges::find(stack, above), b = std::ranges::find(stack, below);
    return a != stack.end() && b != stack.end() && a > b;
  };

  // Mutter keeps a window that comes without the focus below the window in
  // use: there the window asking for the person's attention is all it can do.
  const auto asks_attention = [&](xcb_window_t w) {
    return std::ranges::count(screen.property(w, "_NET_WM_STATE"), screen.atom("_NET_WM_STATE_DEMANDS_ATTENTION")) == 1;
  };

  // Gives the keyboard to the window, as a click on it does.
  const auto give_keyboard = [&](xcb_window_t w) {
    for (int i = 0; i < 3; ++i) {
      if (active() == w || (activate(w) && eventually([&] { return active() == w; }, std::chrono::seconds(10))))
        return true;
    }
    return false;
  };
  ASSERT_EQ(page.command("main", "set_shortcuts", Json{{"on", true}}), (Json{{"ok", nullptr}}));

  for (const Away away : {Away::Open, Away::Hidden, Away::ClosedByTheFrame, Away::ClosedByThePage}) {
    SCOPED_TRACE(away_name(away));
    const auto place = screen.position(main);
    switch (away) {
      case Away::Open: break;
      case Away::Hidden: {
        // Ctrl+Alt+W on the window in front hides it.
        ASSERT_TRUE(give_keyboard(main));
        bool hidden = false;
        for (int i = 0; i < 3 && !hidden; ++i) {
          ASSERT_TRUE(press("ctrl+alt+w"));
          hidden = eventually([&] { return !shown(main, program->pid()); }, std::chrono::seconds(10));
        }
        ASSERT_TRUE(hidden) << "the hot key didn't hide the window";
        EXPECT_NE(wm_state(main), 3u) << "minimised rather than hidden";
        break;
      }
      case Away::ClosedByTheFrame:
        screen.close(main);
        ASSERT_TRUE(eventually([&] { return wm_state(main) == 3; })) << "the close didn't minimise the window";
        break;
      case Away::ClosedByThePage:
        ASSERT_EQ(page.command("main", "hide_window"), (Json{{"ok", nullptr}}));
        ASSERT_TRUE(eventually([&] { return wm_state(main) == 3; })) << "the close didn't minimise the window";
        break;
    }

    // The person starts typing in their own program.
    Typist typist(display, world.dir() / (std::string("typist-") + away_name(away)));
    std::optional<xcb_window_t> notes;
    ASSERT_TRUE(eventually([&] {
      const auto windows = screen.shown_windows(typist.pid());
      if (!windows.empty()) notes = windows.front();
      return notes.has_value();
    })) << "the person's program didn't show";
    ASSERT_TRUE(give_keyboard(*notes)) << "the person's program never had the keyboard";
    ASSERT_TRUE(type("before"));

    // A short break: the reminder that it is about to end comes at the next
    // cycle, and with it the window.
    ASSERT_EQ(page.command("main", "take_break", Json{{"minutes", 2}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] {
      return status()["prompt"].is_string() && shown(main, program->pid()) && wm_state(main) == 1 &&
             (desk == Desk::Mutter ? asks_attention(main) : in_front_of(main, *notes));
    })) << "prompt " << status()["prompt"].dump() << ", shown " << shown(main, program->pid()) << ", state "
        << wm_state(main) << ", in front " << in_front_of(main, *notes) << ", asking attention "
        << asks_attention(main);
    EXPECT_EQ(active(), *notes) << "the window took the keyboard";
    if (away != Away::Hidden) {
      EXPECT_EQ(screen.position(main), place) << "the window came back elsewhere";
    }
    if (!wayland) {
      // Once the reminder's view has settled in.
      EXPECT_TRUE(eventually([&] {
        return page.run("main", "return document.querySelector('[data-view][data-keys-ready]') !== null;") == Json(true);
      }));
      EXPECT_TRUE(screen.capture(screen.root()).save_png(artifacts / (std::string(away_name(away)) + ".png")));
    }

    // Every key typed after the window came forward reached the person's
    // program. (Mutter's remote keyboard may drop the first keys a program
    // just opened is sent.)
    ASSERT_TRUE(type(" after"));
    ASSERT_TRUE(press("return"));
    EXPECT_EQ(typist.wait_exit(), 0);
    const std::string written = without_repeats(typist.output());
    if (desk == Desk::Mutter) {
      EXPECT_TRUE(written.ends_with(" after\n")) << typist.output();
    } else {
      EXPECT_EQ(written, "before after\n") << typist.output();
    }

    ASSERT_EQ(page.command("main", "back_to_work"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] {
      const Json s = status();
      return s["phase"] == "working" && s["prompt"].is_null();
    })) << status().dump();
  }

  page.command("main", "end_work");
  page.command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QuietlyForward, ::testing::Values(Desk::Openbox, Desk::KWin, Desk::Mutter),
                         test_name);

}  // namespace
}  // namespace quorvane_lib::e2e
