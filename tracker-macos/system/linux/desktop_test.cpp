// The Linux system on a real X server: a private Xvfb with openbox, started
// by each test in a temporary home.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-core/private.h"
#include "tracker-core/unicode.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/front.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system {
namespace {

using testing::XSession;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    testing::private_home(home.path());
    session = std::make_unique<XSession>();
    ASSERT_TRUE(session->ready()) << "the X session did not start";
    sys = std::make_unique<LinuxSystem>();
  }

  tracker_core::testing::TempFolder home;
  std::unique_ptr<XSession> session;
  std::unique_ptr<LinuxSystem> sys;
};

TEST_F(Desktop, TypingAndPointerMovesOfXdotoolArePrograms) {
  if (!tracker_core::testing::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  namespace input = mac_impl::input;
  input::Monitor monitor(*sys);
  input::InputWatch watch(monitor);
  monitor.want(input::Mode::TellingApart);
  monitor.open();
  ASSERT_EQ(monitor.watching(), input::Mode::TellingApart) << "the raw-event tap was not made";

  ASSERT_EQ(tracker_core::testing::run({"xdotool", "type", "--delay", "1", "abc"}), 0);
  // Relative moves go through XTEST; an absolute one only warps the pointer,
  // which is no input at all.
  ASSERT_EQ(tracker_core::testing::run({"xdotool", "mousemove_relative", "10", "10", "mousedown", "1", "mousemove_relative", "--",
                          "-20", "5", "mouseup", "1"}),
            0);

  tracker_core::platform::InputDetail seen;
  const auto give_up = sys->mono_ns() + 10'000'000'000;
  while (sys->mono_ns() < give_up && (seen.program.key_ups < 3 || seen.program.pointer_actions < 1)) {
    monitor.pump(sys->mono_ns() + 50'000'000);
    const auto detail = watch.drain(sys->wall_ms());
    ASSERT_TRUE(detail);
    seen.program.key_downs += detail->program.key_downs;
    seen.program.key_ups += detail->program.key_ups;
    seen.program.pointer_moves += detail->program.pointer_moves;
    seen.program.pointer_actions += detail->program.pointer_actions;
    seen.person.key_downs += detail->person.key_downs;
    seen.person.key_ups += detail->person.key_ups;
    seen.person.pointer_moves += detail->person.pointer_moves;
    seen.person.pointer_actions += detail->person.pointer_actions;
    seen.person.moves.insert(seen.person.moves.end(), detail->person.moves.begin(), detail->person.moves.end());
  }
  EXPECT_GE(seen.program.key_downs, 3u);
  EXPECT_GE(seen.program.key_ups, 3u);
  EXPECT_GE(seen.program.pointer_moves, 2u);
  EXPECT_GE(seen.program.pointer_actions, 1u);
  EXPECT_EQ(seen.person.key_downs + seen.person.key_ups + seen.person.pointer_moves + seen.person.pointer_actions, 0u);
  EXPECT_TRUE(seen.person.moves.empty());

  // The server's idle clock saw the input too.
  const double idle = sys->seconds_since_input(EventSourceState::CombinedSession);
  EXPECT_GE(idle, 0);
  EXPECT_LT(idle, 60);
}

TEST_F(Desktop, TheFrontWindowsProgramIsNamedAndCanBeActivatedAgain) {
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  home.write(".local/share/applications/xmessage.desktop",
             "[Desktop Entry]\nType=Application\nName=Message Box\nName[de]=Nachricht\nExec=xmessage\n"
             "Categories=Utility;\n[Desktop Action other]\nName=Other\n");
  const auto first = session->start({"xmessage", "-geometry", "300x100+10+10", "first"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(session->wait_for([&] { return sys->front_pid() == *first; })) << "xmessage never came to the front";

  EXPECT_EQ(sys->running_app(*first),
            (RunningApp{std::string("xmessage"), std::string("Message Box"), std::string("xmessage"), std::nullopt}));
  mac_impl::FrontApps front(*sys);
  const auto foreground = front.foreground();
  ASSERT_TRUE(foreground);
  EXPECT_EQ(foreground->app, "Message Box");

  // Its window is the first ordinary one listed, with the frame the window
  // manager drew. Windows the window manager doesn't manage lie in front
  // (the window manager's own among them) and cover nothing.
  const auto windows = sys->on_screen_windows();
  ASSERT_TRUE(windows);
  const auto ordinary = std::ranges::find(*windows, std::optional<double>(0.0), &WindowInfo::layer);
  ASSERT_NE(ordinary, windows->end());
  for (auto w = windows->begin(); w != ordinary; ++w) EXPECT_EQ(w->alpha, 0.0) << w->name.value_or("");
  const WindowInfo& top = *ordinary;
  EXPECT_EQ(top.owner_pid, double(*first));
  EXPECT_EQ(top.name, "xmessage");
  EXPECT_EQ(top.layer, 0.0);
  ASSERT_TRUE(top.bounds);
  EXPECT_GE(top.bounds->width, 300);
  EXPECT_GT(top.bounds->height, 100) << "the title bar belongs to the window";

  const auto second = session->start({"xmessage", "-geometry", "300x100+400+300", "second"});
  ASSERT_TRUE(second);
  ASSERT_TRUE(session->wait_for([&] { return sys->front_pid() == *second; }));
  sys->activate_app(*first);
  EXPECT_TRUE(session->wait_for([&] { return sys->front_pid() == *first; })) << "the keyboard was not given back";
}

// Requests a connection sent since the last count, learnt from the
// sequence number of a request that asks nothing.
class RequestCount {
 public:
  explicit RequestCount(xcb_connection_t* conn) : conn_(conn), last_(next()) {}
  unsigned since() {
    const unsigned now = next();
    return now - std::exchange(last_, now) - 1;
  }

 private:
  unsigned next() { return xcb_no_operation(conn_).sequence; }
  xcb_connection_t* conn_;
  unsigned last_;
};

TEST_F(Desktop, TheFrontProcessIsReadAgainOnlyOnceTheActiveWindowIsSetAgain) {
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  x11::Connection x(session->display());
  front::ActivePid active;
  const auto first = session->start({"xmessage", "-geometry", "300x100+10+10", "first"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(session->wait_for([&] { return active.read(x) == *first; })) << "xmessage never came to the front";

  RequestCount requests(x.get());
  EXPECT_EQ(active.read(x), *first);
  EXPECT_EQ(active.read(x), *first);
  EXPECT_EQ(requests.since(), 0u) << "nothing changed, nothing asked";

  // Set again, even to the window it was, it is read again: the window
  // under that number may be another one now.
  const xcb_window_t window = session->root_window("_NET_ACTIVE_WINDOW");
  ASSERT_NE(window, 0u);
  x11::Connection other(session->display());
  const auto set_active = [&](xcb_window_t w) {
    xcb_change_property(other.get(), XCB_PROP_MODE_REPLACE, other.root(), other.atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
    std::free(xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));
  };
  set_active(window);
  EXPECT_TRUE(session->wait_for([&] { return active.read(x) == *first && requests.since() > 0; }));
  set_active(XCB_WINDOW_NONE);
  EXPECT_TRUE(session->wait_for([&] { return active.read(x) == std::nullopt; })) << "no active window";

  const auto second = session->start({"xmessage", "-geometry", "300x100+400+300", "second"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(session->wait_for([&] { return active.read(x) == *second; }));
  front::activate(x, *first);
  EXPECT_TRUE(session->wait_for([&] { return active.read(x) == *first; }));
}

TEST_F(Desktop, WindowsShowTheirOpacityAndMinimisedOnesAreLeftOut) {
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  const auto program = session->start({"xmessage", "-geometry", "300x100+10+10", "see-through"});
  ASSERT_TRUE(program);
  ASSERT_TRUE(session->wait_for([&] { return sys->front_pid() == *program; }));
  const auto window = session->root_window("_NET_ACTIVE_WINDOW");
  const auto listed = [&] {
    const auto windows = sys->on_screen_windows();
    const auto mine = std::ranges::find(windows.value(), std::optional<double>(*program), &WindowInfo::owner_pid);
    return mine == windows->end() ? std::nullopt : std::optional<WindowInfo>(*mine);
  };
  ASSERT_TRUE(listed());
  EXPECT_EQ(listed()->alpha, std::nullopt);

  session->set_cardinal(window, "_NET_WM_WINDOW_OPACITY", 0x7FFFFFFF);
  ASSERT_TRUE(session->wait_for([&] { return listed()->alpha.has_value(); }));
  EXPECT_NEAR(*listed()->alpha, 0.5, 0.001);

  session->minimise(window);
  EXPECT_TRUE(session->wait_for([&] { return !listed(); })) << "a minimised window is not on screen";
}

// This test's own windows, as the system lists them.
std::vector<WindowInfo> own_windows(LinuxSystem& sys) {
  std::vector<WindowInfo> out;
  for (const WindowInfo& w : sys.on_screen_windows().value_or(std::vector<WindowInfo>{})) {
    if (w.owner_pid == double(::getpid())) out.push_back(w);
  }
  return out;
}

TEST_F(Desktop, AWindowsOwnerIsTheProcessTheServerKnowsNotTheOneItNames) {
  // A program in a Flatpak sandbox names its process by its number inside
  // the sandbox.
  const auto window = session->striped(50, 50, 200, 100, "_NET_WM_WINDOW_TYPE_NORMAL", XSession::Managed::Yes);
  session->set_cardinal(window, "_NET_WM_PID", 2);
  session->atom("a round trip, so that the server has the new value");
  ASSERT_TRUE(session->wait_for([&] { return own_windows(*sys).size() == 1; }))
      << "the window is not listed under this process";
  const auto windows = sys->on_screen_windows();
  ASSERT_TRUE(windows);
  for (const WindowInfo& w : *windows) EXPECT_NE(w.owner_pid, 2.0);
}

TEST_F(Desktop, NotificationPopUpsAreHiddenInScreenshotsWhoeverDrewThem) {
  using Managed = XSession::Managed;
  // One that bypasses the window manager, as most notification daemons'
  // do, one it manages, and an ordinary window.
  session->striped(600, 20, 300, 120, "_NET_WM_WINDOW_TYPE_NOTIFICATION", Managed::No);
  session->striped(600, 400, 300, 120, "_NET_WM_WINDOW_TYPE_NOTIFICATION", Managed::Yes);
  session->striped(20, 400, 300, 120, "_NET_WM_WINDOW_TYPE_NORMAL", Managed::Yes);
  // A program's drop-down list, which only its own private page would hide.
  session->striped(20, 600, 200, 100, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", Managed::No);
  std::vector<WindowInfo> mine;
  ASSERT_TRUE(session->wait_for([&] {
    mine = own_windows(*sys);
    return mine.size() == 4;
  })) << "the four windows are not listed";
  std::vector<geometry::Rect> popups, ordinary;
  for (const WindowInfo& w : mine) {
    if (w.layer == 0.0) {
      ordinary.push_back(geometry::rounded(*w.bounds));
    } else if (w.notification) {
      popups.push_back(geometry::rounded(*w.bounds));
    } else {
      EXPECT_EQ(geometry::rounded(*w.bounds), (geometry::Rect{20, 600, 220, 700})) << "the drop-down list";
      EXPECT_EQ(w.layer, 101.0);
      EXPECT_EQ(w.alpha, 0.0) << "covers nothing";
    }
  }
  ASSERT_EQ(popups.size(), 2u);
  ASSERT_EQ(ordinary.size(), 1u);

  mac_impl::input::Monitor monitor(*sys);
  mac_impl::MacPlatform platform(*sys, monitor);
  const tracker_core::PrivateNames none;
  const auto parts = platform.private_parts(none);
  EXPECT_EQ(parts.names, std::vector<std::string>{"Notifications"});
  EXPECT_EQ(parts.rects.size(), 2u);

  const auto shot = platform.screenshot(none);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"Notifications"});
  const auto picture = tracker_macos::testing::decode_jpeg(shot->jpeg);
  // Inside the windows, clear of the frames the window manager drew.
  const auto middle = [](const geometry::Rect& r) {
    const auto x = static_cast<std::int32_t>(r.left + r.width() / 2), y = r.bottom - 40;
    return geometry::Rect{x - 20, y - 10, x + 20, y + 10};
  };
  for (const auto& r : popups) EXPECT_LT(picture.spread(middle(r)), 12) << "a pop-up shows";
  EXPECT_GT(picture.spread(middle(ordinary.front())), 150) << "the ordinary window is hidden";
}

// A desktop's panel lists the windows by their titles, a private program's
// too: while it may list a private window it is hidden with it. The test's
// own dock-type window, showing the title as a task bar does, stands in for
// a panel here, with no browser needed; tint2 itself lists a private page
// in the browsers' tests.
TEST_F(Desktop, APanelIsHiddenWhileItMayListAPrivateWindowsTitle) {
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  const auto program = session->start({"xmessage", "-geometry", "300x100+10+10", "-title", "Quarterly numbers", "plans"});
  ASSERT_TRUE(program);
  ASSERT_TRUE(session->wait_for([&] { return sys->front_pid() == *program; }));
  session->task_bar(0, 736, 1024, 32, "Quarterly numbers");
  geometry::Rect bar;
  ASSERT_TRUE(session->wait_for([&] {
    for (const WindowInfo& w : own_windows(*sys)) {
      if (w.layer == 20.0) bar = geometry::rounded(*w.bounds);
    }
    return !bar.empty();
  })) << "the panel is not listed as a dock";

  mac_impl::input::Monitor monitor(*sys);
  mac_impl::MacPlatform platform(*sys, monitor);
  mac_impl::FrontApps front(*sys);
  const auto app = front.app(*program);
  ASSERT_TRUE(app);
  // The first of the pixelated blocks, 24 points a side from its corner.
  const geometry::Rect block{bar.left + 3, bar.top + 3, bar.left + 21, bar.top + 21};

  const auto open = platform.screenshot(tracker_core::PrivateNames{});
  ASSERT_TRUE(open);
  EXPECT_GT(tracker_macos::testing::decode_jpeg(open->jpeg).spread(block), 150) << "the title shows";

  const tracker_core::PrivateNames names{{tracker_core::unicode::lower(app->name)}, {}};
  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{app->name});
  EXPECT_LT(tracker_macos::testing::decode_jpeg(shot->jpeg).spread(block), 12) << "the panel shows the title";
}

TEST_F(Desktop, TheScreenIsOneMonitorWhoseImageHasItsSizeAndColours) {
  const auto displays = sys->active_displays(16);
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ(sys->display_bounds(displays->front()), (PointRect{0, 0, 1024, 768}));
  EXPECT_EQ(sys->display_bounds(displays->front() + 1), PointRect{});
  EXPECT_FALSE(sys->main_display_asleep());

  const auto shareable = sys->shareable_displays(std::chrono::milliseconds(1000));
  ASSERT_TRUE(shareable);
  ASSERT_EQ(shareable->size(), 1u);
  const CaptureDisplay display = shareable->front();
  EXPECT_EQ(display.frame, (PointRect{0, 0, 1024, 768}));

  // A red square at (100, 100) and a blue one at (300, 100), 100 pixels wide.
  session->paint(100, 100, 100, 100, 0xFF0000);
  session->paint(300, 100, 100, 100, 0x0000FF);
  const auto pixel = [](const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = &p.rgbx[(std::size_t{y} * p.width + x) * 4];
    return std::array<int, 3>{at[0], at[1], at[2]};
  };
  std::optional<Picture> full;
  ASSERT_TRUE(session->wait_for([&] {
    full = sys->capture_display(display, 1024, 768, std::chrono::milliseconds(1000));
    return full && pixel(*full, 150, 150) == std::array<int, 3>{255, 0, 0} &&
           pixel(*full, 350, 150) == std::array<int, 3>{0, 0, 255};
  })) << "the squares never showed in their colours";
  EXPECT_EQ(full->width, 1024u);
  EXPECT_EQ(full->height, 768u);
  EXPECT_EQ(full->rgbx.size(), 1024u * 768u * 4u);

  const auto half = sys->capture_display(display, 512, 384, std::chrono::milliseconds(1000));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, 512u);
  EXPECT_EQ(half->height, 384u);
  EXPECT_EQ(half->rgbx.size(), 512u * 384u * 4u);
  EXPECT_EQ(pixel(*half, 75, 75), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(*half, 175, 75), (std::array<int, 3>{0, 0, 255}));
}

}  // namespace
}  // namespace tracker_macos::linux_system
