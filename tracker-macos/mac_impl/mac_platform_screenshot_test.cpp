#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/private.h"
#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/fake/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeAxNode;
using fake::FakeMacSystem;
using geometry::Rect;
using tracker_macos::testing::decode_jpeg;
using tracker_macos::testing::stripes;

constexpr Pid NOTES = 10;
constexpr Pid EDITOR = 20;
constexpr Pid BROWSER = 30;
constexpr Pid CENTER = 40;

// A private notes program, an editor, a browser and the notification
// banners on one 1440 x 900 display of stripes.
struct ScreenshotTest : ::testing::Test {
  FakeMacSystem sys;
  input::Monitor monitor{sys};
  tracker_core::PrivateNames names{{"secret notes"}, {"bank.test"}};

  ScreenshotTest() {
    capture::ASKED = false;
    sites::ASKED = false;
    program(NOTES, "com.example.notes", "Secret Notes");
    program(EDITOR, "com.example.editor", "Editor");
    program(BROWSER, "com.google.Chrome", "Google Chrome");
    program(CENTER, "com.apple.notificationcenterui", "Notification Center");
    sys.add_display(1, {0, 0, 1440, 900}).picture = stripes(1440, 900);
  }

  void program(Pid pid, std::string bundle, std::string name) {
    sys.add_process(pid, "/Applications/" + name);
    sys.add_app(pid, RunningApp{std::move(bundle), std::move(name), "exe", std::nullopt});
  }

  // The browser shows that address in its focused window.
  void browsing(const std::string& address) {
    auto window = std::make_shared<FakeAxNode>();
    window->role("AXWindow");
    window->child("AXTextField")->set("AXIdentifier", std::string("urlbar-input")).set("AXValue", address);
    sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(window));
  }
};

TEST_F(ScreenshotTest, AHalfCoveredPrivateWindowIsHiddenWhereItShows) {
  sys.front = EDITOR;
  sys.add_window(EDITOR, {300, 0, 600, 900});   // in front, over the right half of the notes
  sys.add_window(NOTES, {100, 100, 400, 300});  // 100..500 x 100..400
  sys.add_window(NOTES, {1000, 600, 200, 100}, 0, "Another note");
  MacPlatform platform(sys, monitor);

  const auto parts = platform.private_parts(names);
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{100, 100, 300, 400}, {1000, 600, 1200, 700}}));
  EXPECT_EQ(parts.names, std::vector<std::string>{"Secret Notes"}) << "once however many windows";

  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"Secret Notes"});
  const auto picture = decode_jpeg(shot->jpeg);
  ASSERT_EQ(picture.width, 1440u);
  // Blocks of 24 over whole stripes: one grey where the notes show, the
  // stripes where the editor covers them and around them.
  EXPECT_LT(picture.spread({106, 106, 294, 394}), 12);
  EXPECT_NEAR(picture.at(200, 250)[0], 127, 8);
  EXPECT_GT(picture.spread({310, 200, 326, 210}), 150) << "under the editor";
  EXPECT_GT(picture.spread({450, 200, 466, 210}), 150) << "under the editor";
  EXPECT_GT(picture.spread({200, 410, 216, 420}), 150) << "below the notes";
  EXPECT_LT(picture.spread({1006, 606, 1194, 694}), 12);
}

TEST_F(ScreenshotTest, WhatEachWindowIsHiddenAs) {
  browsing("https://eu.bank.test/login");
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  sys.add_window(NOTES, {1200, 0, 30, 22}, 25);                  // a status item stays
  sys.add_window(CENTER, {1100, 30, 300, 80}, 23);               // banners
  sys.add_window(EDITOR, {0, 0, 100, 100}, 0, {}, 0.5);          // see-through: covers nothing
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "Online banking");  // the front window: its site counts
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Secret Notes export - Chrome");  // behind: its title
  ASSERT_EQ(platform.foreground()->site, "eu.bank.test");

  const auto parts = platform.private_parts(names);
  EXPECT_EQ(parts.names,
            (std::vector<std::string>{"A private page in Google Chrome", "Notifications", "eu.bank.test"}));
  // The window behind, in pieces around the status item and the banners.
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{1100, 30, 1400, 110},
                                            {0, 0, 700, 800},
                                            {700, 22, 1400, 30},
                                            {700, 110, 1400, 800},
                                            {700, 30, 1100, 110},
                                            {700, 0, 1200, 22},
                                            {1230, 0, 1400, 22}}));
}

TEST_F(ScreenshotTest, NotificationPopUpsAreHiddenWhoeverDrewThem) {
  sys.front = EDITOR;
  MacPlatform platform(sys, monitor);
  sys.add_window(EDITOR, {1100, 30, 300, 80}, 101).notification = true;  // the program's own pop-up
  // Windows whose owner is not known: a pop-up is hidden all the same, a menu is not.
  sys.windows->push_back(WindowInfo{std::nullopt, PointRect{1100, 120, 300, 80}, {}, 101, {}, true});
  sys.windows->push_back(WindowInfo{std::nullopt, PointRect{0, 0, 100, 100}, {}, 101, {}, false});
  sys.add_window(EDITOR, {0, 0, 700, 800});

  const auto parts = platform.private_parts(names);
  EXPECT_EQ(parts.names, std::vector<std::string>{"Notifications"});
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{1100, 30, 1400, 110}, {1100, 120, 1400, 200}}));
}

TEST_F(ScreenshotTest, TheSiteCountsOnlyForTheFrontProgramsFirstWindow) {
  browsing("https://bank.test/");
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  ASSERT_EQ(platform.foreground()->site, "bank.test");
  sys.add_window(BROWSER, {0, 0, 100, 100}, 3);         // a panel of the browser
  sys.add_window(BROWSER, {0, 200, 700, 800}, 0, "News");  // the front window
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Weather");
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{0, 200, 700, 1000}}));

  sys.front = EDITOR;  // the reading was of another program
  EXPECT_TRUE(platform.private_parts(names).rects.empty());
}

TEST_F(ScreenshotTest, APrivateWindowThatMovedDuringTheCaptureSkipsTheScreenshot) {
  sys.front = EDITOR;
  sys.add_window(NOTES, {100, 100, 400, 300});
  MacPlatform platform(sys, monitor);
  sys.on_capture = [this](DisplayId) { (*sys.windows)[0].bounds = PointRect{150, 100, 400, 300}; };

  tracker_core::testing::TempFolder folder;
  tracker_core::log::set_stdout(false);
  ASSERT_TRUE(tracker_core::log::open_file(folder.file("platform.log")));
  EXPECT_FALSE(platform.screenshot(names));
  tracker_core::log::close_file();
  tracker_core::log::set_stdout(true);
  std::ifstream in(folder.file("platform.log"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Screenshot skipped: a private window appeared or moved while it was taken"),
            std::string::npos);

  // A window of no concern may move.
  sys.on_capture = [this](DisplayId) { sys.add_window(EDITOR, {0, 0, 50, 50}, 0, {}, 0.5); };
  EXPECT_TRUE(platform.screenshot(names));
}

TEST_F(ScreenshotTest, NoScreenshotWhereAPrivateWindowsPlaceIsNotKnown) {
  sys.front = EDITOR;
  MacPlatform platform(sys, monitor);
  // Listed without a place, as a compositor that names its windows but
  // not where they are.
  const auto unplaced = [](Pid owner, std::string title) {
    return WindowInfo{double(owner), std::nullopt, std::move(title), 0, {}, false};
  };
  sys.windows->push_back(unplaced(EDITOR, "notes.txt"));
  sys.add_window(EDITOR, {0, 0, 700, 800});
  const auto open = platform.screenshot(names);
  ASSERT_TRUE(open) << "nothing private, wherever it is";
  EXPECT_TRUE(open->hidden.empty());
  sys.clear_journal();

  sys.windows->push_back(unplaced(NOTES, "Secret Notes"));
  EXPECT_FALSE(platform.private_parts(names).placed);
  const std::string log = tracker_core::testing::logged([&] {
    EXPECT_FALSE(platform.screenshot(names));
    // No list at all: nothing tells where a private window may be.
    sys.windows.reset();
    EXPECT_FALSE(platform.screenshot(names));
  });
  const std::string said = "[INFO] No screenshots while the desktop doesn't tell where its windows are";
  const auto first = log.find(said);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once";
  for (const std::string& call : sys.journal()) EXPECT_NE(call, "capture_display") << "nothing was captured";
}

}  // namespace
}  // namespace tracker_macos::mac_impl
