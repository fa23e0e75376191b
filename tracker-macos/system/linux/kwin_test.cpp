// KWin's window list through a script, against a stand-in for KWin's
// scripting service on the test's own session bus; and a KDE session as
// the Linux system sees it, with the desktop portal's screenshots.

#include "tracker-macos/system/linux/kwin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tracker-core/private.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/lifeline.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/desktop_doubles.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system::kwin {
namespace {

using testing::KWinDouble;
using testing::PortalDouble;

TEST(KWinReport, OnlyAWholeReportIsRead) {
  const auto good = parse_report(R"({"run": 7, "screen": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "stacked": true,
    "windows": [{"pid": 42, "class": "org.kde.dolphin", "title": "Home", "frame": {"x": 10.5, "y": 20, "width": 800,
                 "height": 600}, "opacity": 0.9, "active": true, "notification": false, "dock": false},
                {"pid": -1, "class": "plasmashell", "title": "", "frame": {"x": 0, "y": 1040, "width": 1920,
                 "height": 40}, "dock": true},
                {"pid": 42, "class": "org.kde.dolphin", "title": "", "frame": {"x": 10, "y": 60, "width": 200,
                 "height": 300}, "popup": true}]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->run, 7u);
  EXPECT_EQ(good->screen, (PointRect{0, 0, 1920, 1080}));
  ASSERT_EQ(good->windows.size(), 3u);
  EXPECT_TRUE(good->windows[2].popup);
  EXPECT_FALSE(good->windows[0].popup);
  EXPECT_EQ(good->windows[0], (Window{42, "org.kde.dolphin", "Home", {10.5, 20, 800, 600}, 0.9, true, false, false, false}));
  EXPECT_EQ(good->windows[1].pid, 0) << "a process KWin does not know";
  EXPECT_TRUE(good->windows[1].dock);
  EXPECT_EQ(good->front, std::nullopt) << "none said";

  // The active window, whether the list has it or not.
  const auto fronts = parse_report(R"({"run": 2, "screen": {"x": 0, "y": 0, "width": 10, "height": 10}, "windows": [],
    "front": {"pid": 77, "class": "zenity", "desktopFile": "org.gnome.Zenity"}})");
  ASSERT_TRUE(fronts);
  EXPECT_EQ(fronts->front, (Front{77, "zenity", "org.gnome.Zenity"}));
  const auto unknown = parse_report(R"({"run": 2, "screen": {"x": 0, "y": 0, "width": 10, "height": 10}, "windows": [],
    "front": {"pid": 0, "class": "", "desktopFile": ""}})");
  ASSERT_TRUE(unknown && unknown->front);
  EXPECT_EQ(unknown->front->pid, 0) << "a process KWin does not know";
  const auto none = parse_report(R"({"run": 2, "screen": {"x": 0, "y": 0, "width": 10, "height": 10}, "windows": [],
    "front": null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->front, std::nullopt) << "no window active";

  for (const char* bad : {
           R"({"run": 1, "windows": []})",
           R"({"screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": []})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": [{"pid": 1, "class": "a",
               "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}]})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": [{"pid": "1", "class": "a",
               "title": "", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}]})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": [], "windows": []})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": [], "front": {"pid": "1"}})",
           R"({"run": 1, "screen": {"x": 0, "y": 0, "width": 1, "height": 1}, "windows": [], "front": 3})",
           "not json",
       }) {
    EXPECT_FALSE(parse_report(bad)) << bad;
  }
}

// A workspace for the stand-in: from the bottom up, the private
// notes, a window of another desktop, a minimised one, the active editor
// and a notification over all desktops.
std::string workspace(int kwin, Pid notes, Pid editor, int active = 3) {
  const std::string frame = R"("frame": {"x": %X, "y": 0, "width": 640, "height": 800})";
  const auto window = [&](Pid pid, const char* cls, const char* title, int x, int desktop, const char* more) {
    std::string f = frame;
    f.replace(f.find("%X"), 2, std::to_string(x));
    return std::string("{\"pid\": ") + std::to_string(pid) + ", \"resourceClass\": \"" + cls + "\", \"caption\": \"" +
           title + "\", " + f + ", \"desktop\": " + std::to_string(desktop) + more + "}";
  };
  return "{\"kwin\": " + std::to_string(kwin) +
         ", \"screen\": {\"x\": 0, \"y\": 0, \"width\": 1280, \"height\": 800}, \"currentDesktop\": 1, \"active\": " +
         std::to_string(active) + ", \"windows\": [" +
         window(notes, "secret-notes", "Plans", 0, 1, ", \"opacity\": 1") + ", " +
         window(editor, "editor", "Other desktop", 0, 2, "") + ", " +
         window(editor, "editor", "Minimised", 0, 1, ", \"minimized\": true") + ", " +
         window(editor, "editor", "notes.txt", 640, 1, ", \"opacity\": 1") + ", " +
         window(editor, "org.kde.plasmashell", "New mail", 1000, 0, ", \"notification\": true") + "]}";
}

class KdeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::A11ySession::available() || !KWinDouble::available()) {
      GTEST_SKIP() << "dbus-daemon or node is not installed";
    }
    testing::private_home(home.path());
    ::unsetenv("DISPLAY");
    ::unsetenv("SWAYSOCK");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    // A KDE session whose compositor is not reached here.
    ::setenv("WAYLAND_DISPLAY", home.file("wayland-kde").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    bus = std::make_unique<testing::SessionBus>(home.file("bus.log"));
    ASSERT_FALSE(bus->address().empty()) << "the session bus did not start";
  }

  // A program of that name, running until the test ends.
  Pid program(const std::string& name) {
    std::filesystem::copy_file(*tracker_core::testing::find_program("sleep"), home.path() / name);
    const auto& p = programs.emplace_back(std::vector<std::string>{home.file(name), "600"});
    EXPECT_TRUE(p.started());
    return p.pid();
  }

  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<testing::SessionBus> bus;
  std::list<tracker_core::testing::Child> programs;
};

// The stand-in runs the script in Node, which a loaded machine may be slow
// to start: what it reports is waited for.
bool soon(const std::function<bool()>& condition) {
  return tracker_core::testing::poll_until(condition, std::chrono::seconds(30), std::chrono::milliseconds(5));
}

TEST_F(KdeSession, TheScriptIsLoadedOnceAndReportsEachChange) {
  KWin kwin(home.file("run"));
  EXPECT_FALSE(kwin.read()) << "no KWin yet";
  for (const int version : {6, 5}) {
    SCOPED_TRACE(version);
    // KWin comes, and for the second version is restarted: a new one.
    KWinDouble kwin_double(home.path(), workspace(version, 10, 20));
    ASSERT_TRUE(kwin_double.ready());
    std::optional<Report> report;
    ASSERT_TRUE(soon([&] { return (report = kwin.read()) && report->windows.size() == 3; }));
    EXPECT_EQ(report->screen, (PointRect{0, 0, 1280, 800}));
    // KWin 5 has no stacking list: its order is not known.
    EXPECT_EQ(report->stacked, version == 6);
    EXPECT_EQ(report->windows[0].title, "New mail");
    EXPECT_TRUE(report->windows[0].notification);
    EXPECT_EQ(report->windows[1], (Window{20, "editor", "notes.txt", {640, 0, 640, 800}, 1, true, false, false, false}));
    EXPECT_EQ(report->windows[2].pid, 10);
    EXPECT_FALSE(report->windows[2].active);

    // The person clicks the notes: KWin signals it, the script reports.
    kwin_double.change(workspace(version, 10, 20, 0), version == 6 ? "windowActivated" : "clientActivated");
    ASSERT_TRUE(soon([&] { return (report = kwin.read()) && report->windows[2].active; }));
    EXPECT_FALSE(report->windows[1].active);
    EXPECT_EQ(kwin_double.runs(), 1) << "one script, loaded once";
    EXPECT_FALSE(kwin_double.clean()) << "the script stays loaded";

    // Only KWin's own connection may report.
    const std::uint64_t reports = kwin.reports();
    const int calls = kwin_double.calls();
    kwin_double.caller(KWinDouble::Caller::Impostor);
    kwin_double.change(workspace(version, 10, 20), version == 6 ? "windowActivated" : "clientActivated");
    ASSERT_TRUE(soon([&] { return kwin_double.calls() > calls; }));
    EXPECT_EQ(kwin.reports(), reports);
    EXPECT_TRUE(kwin.read()->windows[2].active);
  }
  EXPECT_TRUE(soon([&] { return !kwin.read(); })) << "KWin went: what it told is past";
}

// KWin tells the script of the pointer moving (an idle inhibitor held or
// not): the move's time is kept, on the monotonic clock.
TEST_F(KdeSession, TheScriptTellsWhenThePointerMoved) {
  const auto& clock = tracker_core::SystemClock::instance();
  KWin kwin(home.file("run"));
  for (const int version : {6, 5}) {
    SCOPED_TRACE(version);
    KWinDouble kwin_double(home.path(), workspace(version, 10, 20));
    ASSERT_TRUE(kwin_double.ready());
    ASSERT_TRUE(soon([&] { return kwin.read().has_value(); }));
    // KWin's time is in whole milliseconds.
    const std::int64_t before = clock.mono_ns() - 1'000'000;
    kwin_double.change(workspace(version, 10, 20), "cursorPosChanged");
    ASSERT_TRUE(soon([&] { return kwin.pointer_moved() >= before; }));
    EXPECT_LE(*kwin.pointer_moved(), clock.mono_ns());
  }
}

TEST_F(KdeSession, AKWinThatStallsIsWaitedForAndNoReaderWaits) {
  KWinDouble kwin_double(home.path(), workspace(6, 10, 20));
  ASSERT_TRUE(kwin_double.ready());
  // Busy, as when it loads a script: 3 s before it answers the first call.
  kwin_double.stall_next(std::chrono::seconds(3));
  KWin kwin(home.file("run"));
  EXPECT_FALSE(kwin.read()) << "nothing known yet, and nothing waited for";
  ASSERT_TRUE(soon([&] { return kwin.read().has_value(); }));
  EXPECT_EQ(kwin_double.runs(), 1) << "the slow answer was taken, not given up on and asked again";
}

// KWin itself, headless, on the test's own bus, with XWayland. Its binary
// carries a file capability a container may not grant, so a copy without
// it runs. It starts one program, which tells the test XWayland's display
// and stays until the test lets go of its lifeline.
class RealKWin {
 public:
  static bool available() {
    using tracker_core::testing::installed;
    return installed("kwin_wayland") && installed("Xwayland") && installed("xmessage");
  }

  explicit RealKWin(const std::filesystem::path& folder) : folder_(folder), lifeline_(folder / "kwin-session") {
    const auto runtime = folder / "kwin-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(*tracker_core::testing::find_program("kwin_wayland"), folder / "kwin_wayland");
    const auto started = folder / "kwin-started";
    const std::string display = (folder / "kwin-display").string();
    std::ofstream(started) << "#!/bin/sh\n"
                           << lifeline_.around("echo \"$DISPLAY\" > " + display + ".new && mv " + display + ".new " +
                                               display);
    std::filesystem::permissions(started, std::filesystem::perms::owner_all);
    kwin_.emplace(std::vector<std::string>{(folder / "kwin_wayland").string(), "--virtual", "--xwayland", "--width",
                                           "1280", "--height", "800", "--socket", "kwin-test", started.string()},
                  tracker_core::testing::ChildOptions{
                      .env = environment({"XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=offscreen"}),
                      .log = folder / "kwin.log",
                      .group = tracker_core::testing::Group::Own});
  }

  // XWayland's display, once KWin is up; empty when it did not come up.
  std::string display() {
    std::string display;
    tracker_core::testing::poll_until(
        [&] {
          std::ifstream in(folder_ / "kwin-display");
          return static_cast<bool>(std::getline(in, display)) && !display.empty();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    return display;
  }

  // This process's environment with the given variables set.
  static std::vector<std::string> environment(const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const bool replaced = std::ranges::any_of(
          set, [&](const std::string& s) { return entry.substr(0, entry.find('=') + 1) == s.substr(0, s.find('=') + 1); });
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
  }

 private:
  std::filesystem::path folder_;
  std::optional<tracker_core::testing::Child> kwin_;
  // Let go of before KWin is ended.
  tracker_core::testing::Lifeline lifeline_;
};

TEST_F(KdeSession, OnARealKWinTheScriptFollowsWindowsAsTheyComeAndGo) {
  if (!RealKWin::available()) GTEST_SKIP() << "kwin_wayland, Xwayland or xmessage is not installed";
  RealKWin real(home.path());
  const std::string display = real.display();
  ASSERT_FALSE(display.empty()) << "KWin did not come up; see " << home.file("kwin.log");
  KWin kwin(home.path().string());
  // A loaded machine starts KWin and its programs slowly.
  const auto within_a_minute = [](const std::function<bool()>& condition) {
    return tracker_core::testing::poll_until(condition, std::chrono::seconds(60), std::chrono::milliseconds(20));
  };
  std::optional<Report> report;
  ASSERT_TRUE(within_a_minute([&] { return (report = kwin.read()).has_value(); }));
  EXPECT_EQ(report->screen, (PointRect{0, 0, 1280, 800}));
  const auto window = [&](const char* title, const char* geometry) {
    return tracker_core::testing::Child(
        {"xmessage", "-title", title, "-geometry", geometry, title},
        tracker_core::testing::ChildOptions{.env = RealKWin::environment({"DISPLAY=" + display})});
  };
  // KWin 5's scripts see no stacking order: the windows come in no known
  // order.
  const auto titles = [](const Report& r) {
    std::vector<std::string> out;
    for (const Window& w : r.windows) out.push_back(w.title + (w.active ? " (active)" : ""));
    std::ranges::sort(out);
    return out;
  };
  const std::vector<std::string> first_only{"first (active)"};
  const std::vector<std::string> both{"first", "second (active)"};
  auto first = window("first", "300x100+50+60");
  ASSERT_TRUE(within_a_minute([&] { return (report = kwin.read()) && titles(*report) == first_only; }));
  EXPECT_EQ(report->windows[0].window_class, "xmessage");
  ASSERT_TRUE(report->front) << "the active window is named apart too";
  EXPECT_EQ(report->front->window_class, "xmessage");
  {
    auto second = window("second", "200x80+400+300");
    ASSERT_TRUE(within_a_minute([&] { return (report = kwin.read()) && titles(*report) == both; }));
    EXPECT_EQ(report->stacked, false) << "a KWin 6 would tell its stacking order: time to expect it";
  }
  // The second went: the first is alone, and KWin made it active again.
  ASSERT_TRUE(within_a_minute([&] { return (report = kwin.read()) && titles(*report) == first_only; }));
  EXPECT_GE(kwin.reports(), 4U);
}

TEST_F(KdeSession, TheFrontProgramAndAScreenshotWithAPrivateWindowHidden) {
  KWinDouble kwin_double(home.path());
  PortalDouble portal(home.path());
  ASSERT_TRUE(kwin_double.ready() && portal.ready());
  const Pid notes = program("secret-notes");
  const Pid editor = program("editor");
  kwin_double.workspace(workspace(6, notes, editor));
  portal.store("yes");
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(1280, 800));

  LinuxSystem sys;
  mac_impl::FrontApps front(sys);
  EXPECT_TRUE(soon([&] {
    const auto named = front.foreground();
    return named && named->app == "editor";
  }));
  EXPECT_EQ(front.last_front()->pid, editor);
  EXPECT_TRUE(sys.permission_allowed(Permission::ScreenRecording));

  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  std::optional<tracker_core::platform::Screenshot> shot;
  ASSERT_TRUE(soon([&] { return (shot = platform.screenshot(tracker_core::PrivateNames{{"secret-notes"}, {}})).has_value(); }));
  EXPECT_EQ(shot->hidden, (std::vector<std::string>{"Notifications", "secret-notes"}));
  const auto picture = tracker_macos::testing::decode_jpeg(shot->jpeg);
  ASSERT_EQ(picture.width, 1280u);
  EXPECT_LT(picture.spread({100, 100, 120, 120}), 12) << "the private window shows";
  EXPECT_GT(picture.spread({700, 300, 720, 310}), 150) << "the editor is hidden";
  EXPECT_FALSE(std::filesystem::exists(portal.last_file())) << "the portal's unhidden picture was left behind";
}

TEST_F(KdeSession, APortalPictureOfOtherProportionsThanTheLayoutIsNoScreenshot) {
  KWinDouble kwin_double(home.path());
  PortalDouble portal(home.path());
  ASSERT_TRUE(kwin_double.ready() && portal.ready());
  kwin_double.workspace(workspace(6, program("secret-notes"), program("editor")));
  portal.store("yes");
  // Half the layout's size: scaled up to it.
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(640, 400));
  LinuxSystem sys;
  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  const tracker_core::PrivateNames names{{"secret-notes"}, {}};
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return platform.screenshot(names).has_value(); },
                                                std::chrono::seconds(30), std::chrono::milliseconds(0)));
  // One screen of two, say: where would the hidden parts go?
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(640, 800));
  const int before = portal.requests();
  for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(platform.screenshot(names));
  EXPECT_GT(portal.requests(), before) << "the picture was taken, and thrown away";
}

TEST_F(KdeSession, WhereThePortalRefusesThePersonIsAskedOnceAndNothingIsTaken) {
  KWinDouble kwin_double(home.path());
  PortalDouble portal(home.path());
  ASSERT_TRUE(kwin_double.ready() && portal.ready());
  kwin_double.workspace(workspace(6, program("secret-notes"), program("editor")));
  portal.answer(PortalDouble::Answer::Refuse);  // what the person will answer

  LinuxSystem sys;
  EXPECT_FALSE(sys.permission_allowed(Permission::ScreenRecording)) << "never asked yet";
  mac_impl::capture::ASKED = false;
  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  // The ask runs apart from the tracker: the portal asks the person, who
  // says no, and the store keeps it. Tick after tick nothing is taken.
  EXPECT_TRUE(tracker_core::testing::poll_until(
      [&] {
        EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{}));
        return portal.stored() == "no";
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20)));
  EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{}));
  EXPECT_EQ(portal.requests(), 1) << "asked once";
}

TEST_F(KdeSession, ThePortalsPictureIsRefusedWhereNoWindowsPlaceIsKnown) {
  // GNOME: the portal takes screenshots, but nothing tells where windows are.
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  PortalDouble portal(home.path());
  ASSERT_TRUE(portal.ready());
  portal.store("yes");
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(640, 400));
  LinuxSystem sys;
  // The grant alone hides nothing: on GNOME only the program's extension
  // tells where windows are.
  EXPECT_FALSE(sys.permission_allowed(Permission::ScreenRecording));
  EXPECT_EQ(sys.on_screen_windows(), std::nullopt);
  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{}));
  EXPECT_EQ(portal.requests(), 0) << "no picture is taken only to be thrown away";
}

}  // namespace
}  // namespace tracker_macos::linux_system::kwin
