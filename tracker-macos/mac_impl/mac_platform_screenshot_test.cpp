#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/private.h"
#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/testing/fake_system.h"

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
struct Desk {
  FakeMacSystem sys;
  input::Monitor monitor{sys};
  tracker_core::PrivateNames names{{"secret notes"}, {"bank.test"}};
  std::shared_ptr<FakeAxNode> field;  // a field a test keeps at hand

  Desk() {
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

  // A window of the browser with that title shows that address; its first
  // window is its focused one. The address field is given back.
  std::shared_ptr<FakeAxNode> browsing(const std::string& title, const std::string& address) {
    auto app = sys.ax_app(BROWSER);
    auto window = app->window(title);
    if (!app->attributes.contains("AXFocusedWindow")) app->set("AXFocusedWindow", AxElement(window));
    auto field = window->child("AXTextField");
    field->set("AXIdentifier", std::string("urlbar-input")).set("AXValue", address);
    return field;
  }
};

struct ScreenshotTest : ::testing::Test, Desk {};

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
  browsing("Online banking", "https://eu.bank.test/login");
  browsing("Secret Notes export - Chrome", "https://news.test/");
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

TEST_F(ScreenshotTest, EachBrowserWindowThatShowsIsJudgedByItsOwnSite) {
  browsing("News", "https://bank.test/");
  browsing("Weather", "https://weather.test/");
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  sys.add_window(BROWSER, {0, 0, 100, 100}, 3);            // a panel of the browser
  sys.add_window(BROWSER, {0, 200, 700, 800}, 0, "News");  // the front window
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Weather");
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{0, 200, 700, 1000}}));

  sys.front = EDITOR;  // whichever program is in front
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{0, 200, 700, 1000}}));

  // The private site behind the front window is hidden too.
  sys.front = BROWSER;
  (*sys.windows)[1].name = "Weather";
  (*sys.windows)[2].name = "News";
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{700, 0, 1400, 800}}));
}

TEST_F(ScreenshotTest, APrivateSiteLeftAMomentAgoIsStillHidden) {
  sys.front = BROWSER;
  auto field = browsing("News", "https://bank.test/");
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "News");
  MacPlatform platform(sys, monitor);
  ASSERT_EQ(platform.private_parts(names).names, std::vector<std::string>{"bank.test"});
  // The address names the next page before the browser draws it.
  field->set("AXValue", std::string("https://news.test/"));
  EXPECT_EQ(platform.private_parts(names).names, std::vector<std::string>{"bank.test"});
  sys.advance_ms(Sites::LEAVING_S * 1000);
  EXPECT_TRUE(platform.private_parts(names).names.empty());
}

TEST_F(ScreenshotTest, BehindTheFrontWindowAPrivateTitleHidesAPageOfAnOpenSite) {
  const tracker_core::PrivateNames bank{{"bank"}, {}};
  browsing("Bank statement", "https://news.test/");
  browsing("Bank rates", "https://news.test/rates");
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "Bank statement");
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Bank rates");
  const auto parts = platform.private_parts(bank);
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{700, 0, 1400, 800}})) << "in front the open site decides";
  EXPECT_EQ(parts.names, std::vector<std::string>{"A private page in Google Chrome"});
}

TEST(Screenshot, AShownBrowserWindowWhoseSiteIsNotKnownSkipsTheScreenshot) {
  struct Case {
    const char* what;
    std::function<void(Desk&)> make;
    bool taken;
  } cases[] = {
      {"every site known", [](Desk&) {}, true},
      {"a title no window of the browser has", [](Desk& d) { (*d.sys.windows)[2].name = "News (1)"; }, false},
      {"no address field found",
       [](Desk& d) { d.sys.ax_app(BROWSER)->attributes.erase("AXWindows"); d.sys.ax_app(BROWSER)->window("News"); },
       false},
      {"a field that does not answer", [](Desk& d) { d.field->attributes.erase("AXValue"); }, false},
      {"a browser not on the accessibility bus", [](Desk& d) { d.sys.ax_apps.clear(); }, false},
      {"the unknown window covered whole", [](Desk& d) { (*d.sys.windows)[2].bounds = PointRect{0, 0, 600, 800}; },
       true},
      {"without Accessibility: no site is known and none is needed",
       [](Desk& d) {
         d.sys.ax_apps.clear();
         d.sys.allowed[Permission::Accessibility] = false;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    d.sys.front = EDITOR;
    d.field = d.browsing("News", "https://news.test/");
    d.sys.add_window(EDITOR, {0, 0, 700, 900});
    d.sys.add_window(BROWSER, {0, 0, 600, 800}, 0, "Unread");  // covered whole: no window of the browser's has that title
    d.sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "News");
    MacPlatform platform(d.sys, d.monitor);
    c.make(d);
    d.sys.clear_journal();
    std::optional<tracker_core::platform::Screenshot> shot;
    const std::string log = tracker_core::testing::logged([&] { shot = platform.screenshot(d.names); });
    EXPECT_EQ(shot.has_value(), c.taken);
    EXPECT_EQ(log.find("Screenshot skipped: a private window appeared or moved while it was taken") != std::string::npos,
              !c.taken)
        << log;
    if (!c.taken) {
      EXPECT_EQ(std::ranges::count(d.sys.journal(), "capture_display"), 0) << "nothing captured";
    }
  }
}

TEST_F(ScreenshotTest, ABrowserThatGoesToAPrivateSiteDuringTheCaptureSkipsTheScreenshot) {
  sys.front = BROWSER;
  auto field = browsing("News", "https://news.test/");
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "News");
  MacPlatform platform(sys, monitor);
  sys.on_capture = [&](DisplayId) { field->set("AXValue", std::string("https://bank.test/")); };
  EXPECT_FALSE(platform.screenshot(names));
  sys.on_capture = nullptr;
  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"bank.test"});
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
