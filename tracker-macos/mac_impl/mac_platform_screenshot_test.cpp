#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>
#include <set>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/private.h"
#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/skips.h"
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

  // The browser's accessible window, by its place in the list.
  std::shared_ptr<FakeAxNode> ax_window(std::size_t i) {
    const auto& list = std::get<std::vector<AxElement>>(sys.ax_app(BROWSER)->attributes.find("AXWindows")->second);
    return std::const_pointer_cast<FakeAxNode>(std::static_pointer_cast<const FakeAxNode>(list.at(i)));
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
  browsing("Player", "https://video.test/");
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  // A floating window of the browser's on an open site may show what its
  // private page holds: hidden with it.
  sys.add_window(BROWSER, {0, 0, 100, 100}, 3, "Player");
  sys.add_window(BROWSER, {0, 200, 700, 800}, 0, "News");  // the front window
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Weather");
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{0, 200, 700, 1000}, {0, 0, 100, 100}}));

  sys.front = EDITOR;  // whichever program is in front
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{0, 200, 700, 1000}, {0, 0, 100, 100}}));

  // The private site behind the front window is hidden too.
  sys.front = BROWSER;
  (*sys.windows)[1].name = "Weather";
  (*sys.windows)[2].name = "News";
  EXPECT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{700, 0, 1400, 800}, {0, 0, 100, 100}}));
}

TEST_F(ScreenshotTest, APrivateSiteLeftIsHiddenUntilTheWindowShowsAnotherPage) {
  sys.front = BROWSER;
  auto field = browsing("Bank", "https://bank.test/");
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "Bank");
  MacPlatform platform(sys, monitor);
  ASSERT_EQ(platform.private_parts(names).names, std::vector<std::string>{"bank.test"});
  // The address names the next page at once; a slow one is drawn much later.
  field->set("AXValue", std::string("https://news.test/"));
  sys.advance_ms(60'000);
  EXPECT_EQ(platform.private_parts(names).names, std::vector<std::string>{"bank.test"});
  // The window's title names the new page: it is drawn, and a moment later
  // the old one's last frame is gone too.
  ax_window(0)->set("AXTitle", std::string("News"));
  (*sys.windows)[0].name = "News";
  EXPECT_EQ(platform.private_parts(names).names, std::vector<std::string>{"bank.test"});
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000);
  const auto parts = platform.private_parts(names);
  EXPECT_TRUE(parts.names.empty());
  EXPECT_FALSE(parts.unknown);
}

TEST_F(ScreenshotTest, ABrowsersPopUpsAreHiddenWithItsPrivatePage) {
  constexpr Pid OTHER_BROWSER = 50;
  program(OTHER_BROWSER, "org.mozilla.firefox", "Firefox");
  sys.ax_app(OTHER_BROWSER);  // on the bus, no windows
  auto field = browsing("Bank", "https://bank.test/");
  auto page = ax_window(0)->child("AXWebArea");
  page->set("AXURL", std::string("https://bank.test/"));
  sys.front = BROWSER;
  MacPlatform platform(sys, monitor);
  sys.add_window(BROWSER, {100, 700, 200, 150}, 101);        // its drop-down list, below the page
  sys.add_window(OTHER_BROWSER, {400, 700, 100, 50}, 101);   // another browser's tooltip
  sys.add_window(EDITOR, {600, 700, 100, 50}, 101);          // the editor's menu
  sys.add_window(BROWSER, {0, 0, 700, 750}, 0, "Bank");
  const auto parts = platform.private_parts(names);
  EXPECT_FALSE(parts.unknown);
  EXPECT_EQ(parts.names, std::vector<std::string>{"bank.test"});
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{0, 0, 700, 700},
                                            {0, 700, 100, 750},
                                            {300, 700, 400, 750},
                                            {500, 700, 600, 750},
                                            {100, 700, 300, 850}}))
      << "the page around the pop-ups in front of it, then the list";

  // On an open site the list is not hidden.
  field->set("AXValue", std::string("https://news.test/"));
  page->set("AXURL", std::string("https://news.test/"));
  ax_window(0)->set("AXTitle", std::string("News"));
  (*sys.windows)[3].name = "News";
  platform.private_parts(names);
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000);
  EXPECT_TRUE(platform.private_parts(names).rects.empty());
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

TEST(Screenshot, EachSkipIsLoggedAndCountedUnderItsOwnCause) {
  struct Case {
    const char* what;
    std::function<void(Desk&)> make;
    const char* skipped;  // why, in the log; none: taken
    bool captured = false;  // the screen was captured before the skip
  } cases[] = {
      {"every site known", [](Desk&) {}, nullptr},
      // Its one accessible window is the covered one's.
      {"a title no window of the browser has", [](Desk& d) { d.ax_window(0)->set("AXTitle", std::string("Unread")); },
       "a browser window isn't found among its browser's windows on the accessibility bus"},
      // The browser's state words before its name: it is the same window.
      {"a tab's state in the accessible name", [](Desk& d) {
         (*d.sys.windows)[2].name = "News - Chrome";
         d.ax_window(0)->set("AXTitle", std::string("News - Audio playing - Chrome"));
       },
       nullptr},
      {"no address field found yet",
       [](Desk& d) { d.sys.ax_app(BROWSER)->attributes.erase("AXWindows"); d.sys.ax_app(BROWSER)->window("News"); },
       "a browser window's address field is still being looked for"},
      {"a field that does not answer", [](Desk& d) { d.field->attributes.erase("AXValue"); },
       "a browser's address field doesn't answer"},
      {"an address typed in a window never read", [](Desk& d) { d.field->set("AXFocused", true); },
       "an address is being typed in a browser window"},
      {"a browser not on the accessibility bus", [](Desk& d) { d.sys.ax_apps.clear(); },
       "a browser isn't on the accessibility bus (one started before the accessibility switch was on must be "
       "restarted)"},
      {"an accessibility bus that doesn't answer", [](Desk& d) { d.sys.ax_unanswered = true; },
       "the accessibility bus doesn't answer"},
      {"a browser whose windows don't come in time", [](Desk& d) { d.sys.ax_late.insert("AXWindows"); },
       "the accessibility bus doesn't answer"},
      {"a window whose name doesn't come in time", [](Desk& d) { d.sys.ax_late.insert("AXTitle"); },
       "the accessibility bus doesn't answer"},
      {"the unknown window covered whole", [](Desk& d) { (*d.sys.windows)[2].bounds = PointRect{0, 0, 600, 800}; },
       nullptr},
      {"without Accessibility: no site is known and none is needed",
       [](Desk& d) {
         d.sys.ax_apps.clear();
         d.sys.allowed[Permission::Accessibility] = false;
       },
       nullptr},
      {"a switch that does not answer, a browser that does",
       [](Desk& d) { d.sys.unreadable.insert(Permission::Accessibility); }, nullptr},
      {"a switch that does not answer, a browser not on the bus",
       [](Desk& d) {
         d.sys.ax_apps.clear();
         d.sys.unreadable.insert(Permission::Accessibility);
       },
       "the desktop's accessibility switch doesn't answer"},
      {"no window list", [](Desk& d) { d.sys.windows.reset(); }, "the desktop doesn't tell where its windows are"},
      {"the desktop's overview instead of the windows",
       [](Desk& d) {
         d.sys.windows.reset();
         d.sys.overview = true;
       },
       "the desktop shows its overview instead of the windows"},
      // A browser that answers slowly, as one on a busy machine.
      {"an address field search that goes on at the next reading",
       [](Desk& d) { d.sys.ax_read_ns = 400'000'000; }, "a browser window's address field is still being looked for"},
      {"a page search that goes on at the next reading",
       [](Desk& d) {
         d.ax_window(0)->child("AXGroup");
         d.sys.ax_read_ns = 200'000'000;
       },
       "the page a browser window shows is still being looked for"},
      {"Screen Recording not allowed",
       [](Desk& d) { d.sys.allowed[Permission::ScreenRecording] = false; }, "the screen may not be recorded"},
      {"a display that gives no picture", [](Desk& d) { d.sys.displays[0].picture.reset(); },
       "the screen capture gave no picture", true},
      {"a black picture", [](Desk& d) { d.sys.displays[0].picture = FakeMacSystem::solid(1440, 900, 0, 0, 0); },
       "the screen capture gave no picture", true},
      {"no display to capture", [](Desk& d) { d.sys.shareable_answers = false; },
       "the screen capture gave no picture"},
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
    EXPECT_EQ(shot.has_value(), c.skipped == nullptr);
    if (c.skipped == nullptr) {
      EXPECT_EQ(log.find("Screenshot skipped"), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find(std::string("Screenshot skipped: ") + c.skipped), std::string::npos) << log;
    EXPECT_EQ(std::ranges::count(d.sys.journal(), "capture_display") > 0, c.captured);
    const auto tally = platform.skips().tally();
    EXPECT_EQ(std::accumulate(tally.counts.begin(), tally.counts.end(), std::uint64_t{0}), 1u);
    ASSERT_TRUE(tally.last);
    EXPECT_TRUE(skips::words(*tally.last).starts_with(c.skipped));
    // Each cause is told apart in the status too.
    EXPECT_EQ(tally.counts[std::size_t(*tally.last)], 1u);
  }
}

TEST(Screenshot, EachCauseHasWordsAndAKeyOfItsOwn) {
  std::set<std::string_view> words;
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < skips::CAUSES; ++i) {
    words.insert(skips::words(skips::Cause(i)));
    keys.insert(skips::key(skips::Cause(i)));
  }
  EXPECT_EQ(words.size(), skips::CAUSES);
  EXPECT_EQ(keys.size(), skips::CAUSES);
}

TEST_F(ScreenshotTest, TwoWindowsOfOneTitleAreHiddenWhenEitherShowsAPrivateSite) {
  browsing("Start", "https://news.test/");
  auto twin = browsing("Start", "https://weather.test/");
  sys.front = EDITOR;
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "Start");
  MacPlatform platform(sys, monitor);
  EXPECT_TRUE(platform.screenshot(names)) << "both open";
  twin->set("AXValue", std::string("https://bank.test/"));
  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot) << "hidden, not skipped";
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"bank.test"});
}

// The browser's accessible name tells what the front tab does, the
// screen's title doesn't: a private page is hidden whatever its tab does,
// and an open one is taken.
TEST(Screenshot, APageIsJudgedWhateverItsTabDoes) {
  for (const char* state : {"Audio playing", "Camera and microphone recording", "Desktop content shared",
                            "Video playing in picture-in-picture mode", "Network error"}) {
    SCOPED_TRACE(state);
    for (const char* address : {"https://bank.test/", "https://news.test/"}) {
      Desk d;
      d.browsing(std::string("Page - ") + state + " - Chrome", address);
      d.sys.front = EDITOR;
      d.sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "Page - Chrome");
      MacPlatform platform(d.sys, d.monitor);
      const auto shot = platform.screenshot(d.names);
      ASSERT_TRUE(shot) << address;
      const bool hidden = std::string_view(address).find("bank") != std::string_view::npos;
      EXPECT_EQ(shot->hidden, hidden ? std::vector<std::string>{"bank.test"} : std::vector<std::string>{});
    }
  }
}

TEST_F(ScreenshotTest, SkipsAreCountedByCauseAndALongStretchIsToldOnce) {
  sys.front = EDITOR;
  sys.add_window(EDITOR, {0, 0, 700, 800});
  MacPlatform platform(sys, monitor);
  sys.ax_apps.clear();
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "News");
  const std::string log = tracker_core::testing::logged([&] {
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(platform.screenshot(names));
      EXPECT_FALSE(skips::stopped(platform.skips().tally(), sys.mono_ns()));
      sys.advance_ms(120'000);
    }
    sys.unreadable.insert(Permission::Accessibility);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(platform.screenshot(names));
      sys.advance_ms(120'000);
    }
  });
  auto tally = platform.skips().tally();
  EXPECT_EQ(tally.counts[std::size_t(skips::Cause::OffBus)], 4u);
  EXPECT_EQ(tally.counts[std::size_t(skips::Cause::Switch)], 2u);
  EXPECT_EQ(skips::stopped(tally, sys.mono_ns()),
            "No screenshots for 12 minutes: the desktop's accessibility switch doesn't answer");
  const std::string told = "[WARN] No screenshots for 10 minutes: the desktop's accessibility switch doesn't answer";
  EXPECT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find("[WARN] No screenshots", log.find(told) + 1), std::string::npos) << "told once: " << log;

  // A screenshot taken ends the stretch; the counts stay.
  sys.windows->pop_back();
  // What the unread window left is repainted a while after it went.
  EXPECT_TRUE(platform.private_parts(names).unknown);
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000);
  ASSERT_TRUE(platform.screenshot(names));
  tally = platform.skips().tally();
  EXPECT_FALSE(skips::stopped(tally, sys.mono_ns() + skips::STOPPED_NS));
  EXPECT_EQ(tally.counts[std::size_t(skips::Cause::OffBus)], 4u);
}

TEST_F(ScreenshotTest, ABrowserThatGoesToAPrivateSiteDuringTheCaptureSkipsTheScreenshot) {
  sys.front = BROWSER;
  auto field = browsing("News", "https://news.test/");
  sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "News");
  MacPlatform platform(sys, monitor);
  sys.on_capture = [&](DisplayId) { field->set("AXValue", std::string("https://bank.test/")); };
  const std::string log = tracker_core::testing::logged([&] { EXPECT_FALSE(platform.screenshot(names)); });
  // Told as what happened: the window stood still.
  EXPECT_EQ(platform.skips().tally().last, skips::Cause::Changed);
  EXPECT_NE(log.find("Screenshot skipped: a window's page or title changed while it was taken"), std::string::npos)
      << log;
  sys.on_capture = nullptr;
  const auto shot = platform.screenshot(names);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"bank.test"});
}

// A browser window is judged by the accessible windows that may be it, and
// only once one of them is its own: never by another window's page alone,
// whatever the browser's words, however its titles change.
TEST(Screenshot, ABrowserWindowIsNeverJudgedByAnotherWindowsPageAlone) {
  const PointRect left{0, 0, 700, 800};
  const PointRect right{700, 0, 700, 800};
  struct Case {
    const char* what;
    std::function<void(Desk&)> make;
    std::function<void(Desk&)> meanwhile;  // while a look is taken again
    std::optional<std::vector<std::string>> hidden;  // none: skipped
    bool left_hidden = false;
    bool right_hidden = false;
  } cases[] = {
      {"one title, the private window playing sound",
       [&](Desk& d) {
         d.browsing("Notes \u2013 Audio playing - Chrome", "https://bank.test/");
         d.browsing("Notes - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Notes - Chrome");
         d.sys.add_window(BROWSER, right, 0, "Notes - Chrome");
       },
       {}, std::vector<std::string>{"bank.test"}, true, true},
      {"renamed on the bus first, beside a window whose title goes on; its title follows",
       [&](Desk& d) {
         d.browsing("(1) Budget - Q3 - Chrome", "https://bank.test/");
         d.browsing("Budget - Q3 - draft - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Budget - Q3 - Chrome");
         d.sys.add_window(BROWSER, right, 0, "Budget - Q3 - draft - Chrome");
       },
       [](Desk& d) { (*d.sys.windows)[0].name = "(1) Budget - Q3 - Chrome"; }, std::vector<std::string>{"bank.test"},
       true, false},
      {"not on the bus yet, beside a window whose title goes on",
       [&](Desk& d) {
         d.browsing("Budget - Q3 - draft - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Budget - Q3 - Chrome");
         d.sys.add_window(BROWSER, right, 0, "Budget - Q3 - draft - Chrome");
       },
       {}, std::nullopt},
      {"not on the bus yet, beside a window that isn't on screen",
       [&](Desk& d) {
         d.browsing("Mail - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Budget - Chrome");
       },
       {}, std::nullopt},
      {"two windows of one title, one of them on the bus",
       [&](Desk& d) {
         d.browsing("Notes - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Notes - Chrome");
         d.sys.add_window(BROWSER, right, 0, "Notes - Chrome");
       },
       {}, std::nullopt},
      // An unread count flashing in a page's title: the name on the bus
      // changes first, the screen's title a moment later.
      {"an open page whose title flashes, caught between the two",
       [&](Desk& d) {
         d.browsing("(1) Inbox - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Inbox - Chrome");
       },
       [](Desk& d) {
         (*d.sys.windows)[0].name = "(1) Inbox - Chrome";
         d.ax_window(0)->set("AXTitle", std::string("Inbox - Chrome"));
       },
       std::vector<std::string>{}},
      {"a private page whose title flashes, beside an open one",
       [&](Desk& d) {
         d.browsing("(1) Inbox - Chrome", "https://bank.test/");
         d.browsing("News - Chrome", "https://news.test/");
         d.sys.add_window(BROWSER, left, 0, "Inbox - Chrome");
         d.sys.add_window(BROWSER, right, 0, "News - Chrome");
       },
       [](Desk& d) {
         (*d.sys.windows)[0].name = "(1) Inbox - Chrome";
         d.ax_window(0)->set("AXTitle", std::string("Inbox - Chrome"));
       },
       std::vector<std::string>{"bank.test"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    d.sys.front = EDITOR;
    c.make(d);
    int looks_again = 0;
    d.sys.on_pause = [&](std::int64_t) {
      ++looks_again;
      if (c.meanwhile) c.meanwhile(d);
    };
    MacPlatform platform(d.sys, d.monitor);
    const auto shot = platform.screenshot(d.names);
    ASSERT_EQ(shot.has_value(), c.hidden.has_value());
    if (!shot) {
      EXPECT_EQ(platform.skips().tally().last, skips::Cause::Unlisted);
      EXPECT_EQ(looks_again, MacPlatform::RELOOKS) << "looked at again before giving up";
      continue;
    }
    EXPECT_EQ(shot->hidden, *c.hidden);
    // Whole blocks of 43 over stripes of 4 differ a little; stripes in
    // clear a lot.
    const auto picture = decode_jpeg(shot->jpeg);
    EXPECT_EQ(picture.spread({10, 10, 680, 770}) < 40, c.left_hidden);
    if (d.sys.windows->size() > 1) {
      EXPECT_EQ(picture.spread({710, 10, 1380, 770}) < 40, c.right_hidden);
    }
  }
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

// A private window that closed or moved leaves its last frame on the
// windows it uncovered until they repaint, late on a busy machine: where it
// showed stays hidden a while, under its name.
TEST(Screenshot, WhereAPrivateWindowShowedStaysHiddenAWhileAfterItClosedOrMoved) {
  struct Case {
    const char* what;
    std::function<void(FakeMacSystem&)> change;
    std::vector<Rect> rects;  // hidden at once after the change
  };
  const std::vector<Case> cases = {
      {"closed", [](FakeMacSystem& s) { s.windows->erase(s.windows->begin()); }, {{100, 100, 500, 400}}},
      {"moved",
       [](FakeMacSystem& s) { (*s.windows)[0].bounds = PointRect{800, 100, 400, 300}; },
       {{800, 100, 1200, 400}, {100, 100, 500, 400}}},
      {"its program no longer named, as while it ends",
       [](FakeMacSystem& s) {
         s.apps.erase(BROWSER);
         s.processes.clear();
       },
       {{100, 100, 500, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    FakeMacSystem& s = desk.sys;
    s.front = BROWSER;
    desk.browsing("Bank", "https://bank.test/");
    s.add_window(EDITOR, {0, 0, 1440, 900});  // the program behind, under the private window
    s.add_window(BROWSER, {100, 100, 400, 300}, 0, "Bank");
    std::rotate(s.windows->begin(), s.windows->begin() + 1, s.windows->end());  // front to back
    MacPlatform platform(s, desk.monitor);
    const auto& names = desk.names;
    ASSERT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{100, 100, 500, 400}}));

    c.change(s);
    s.advance_ms(600'000);  // readings may be minutes apart
    const auto parts = platform.private_parts(names);
    EXPECT_FALSE(parts.unknown);
    EXPECT_EQ(parts.rects, c.rects);
    EXPECT_EQ(parts.names, std::vector<std::string>{"bank.test"});
    const auto shot = platform.screenshot(names);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->hidden, std::vector<std::string>{"bank.test"});
    EXPECT_LT(decode_jpeg(shot->jpeg).spread({106, 106, 494, 394}), 12) << "the old place is pixelated";

    s.advance_ms(Sites::REPAINT_NS / 1'000'000 - 1);
    EXPECT_EQ(platform.private_parts(names).rects, c.rects) << "not repainted yet";
    // Repainted by now: only what shows now is hidden.
    s.advance_ms(1);
    std::vector<Rect> now(c.rects.begin(), c.rects.end() - 1);
    EXPECT_EQ(platform.private_parts(names).rects, now);
  }
}

// What the first look hid and the re-check after the capture no longer
// holds private (a closed window's place repainted meanwhile) was hidden in
// the picture all the same: nothing private went out, and no skip is due.
TEST_F(ScreenshotTest, AnAfterimageLetGoDuringTheCaptureIsNoSkip) {
  sys.front = EDITOR;
  sys.add_window(NOTES, {100, 100, 400, 300});
  sys.add_window(EDITOR, {0, 0, 1440, 900});
  MacPlatform platform(sys, monitor);
  ASSERT_EQ(platform.private_parts(names).rects, (std::vector<Rect>{{100, 100, 500, 400}}));
  sys.windows->erase(sys.windows->begin());
  platform.private_parts(names);  // found gone
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000 - 1);
  sys.on_capture = [this](DisplayId) { sys.advance_ms(1); };
  std::optional<tracker_core::platform::Screenshot> shot;
  const std::string log = tracker_core::testing::logged([&] { shot = platform.screenshot(names); });
  ASSERT_TRUE(shot) << log;
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"Secret Notes"});
  EXPECT_LT(decode_jpeg(shot->jpeg).spread({106, 106, 494, 394}), 12) << "the old place is pixelated";
  EXPECT_EQ(log.find("Screenshot skipped"), std::string::npos) << log;
  EXPECT_TRUE(platform.private_parts(names).rects.empty()) << "let go by now";
}

// A browser window whose page could not be read may have shown a private
// one: after it closes, what it left behind is not known either.
TEST(Screenshot, ABrowserWindowWhosePageWasNotReadSkipsTheScreenshotAWhileAfterItClosed) {
  Desk desk;
  FakeMacSystem& s = desk.sys;
  s.front = EDITOR;
  s.add_window(BROWSER, {100, 100, 400, 300}, 0, "Bank");  // not on the accessibility bus
  s.add_window(EDITOR, {0, 0, 1440, 900});
  MacPlatform platform(s, desk.monitor);
  const auto unread = platform.private_parts(desk.names).unknown;
  ASSERT_TRUE(unread);

  s.windows->erase(s.windows->begin());
  s.advance_ms(600'000);
  EXPECT_EQ(platform.private_parts(desk.names).unknown, unread);
  EXPECT_FALSE(platform.screenshot(desk.names));
  s.advance_ms(Sites::REPAINT_NS / 1'000'000);
  const auto shot = platform.screenshot(desk.names);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->hidden.empty());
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
  EXPECT_EQ(platform.private_parts(names).unknown, skips::Cause::Unplaced);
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

// A window whose address field no search found yet (a browser building its
// accessible tree late) is still being looked for; only one searched until
// the searches paused longest is told as a window without a field.
TEST_F(ScreenshotTest, ABrowserWindowIsToldAsOneWithoutAFieldOnlyOnceItsSearchesPausedLongest) {
  sys.front = EDITOR;
  sys.ax_app(BROWSER)->window("Developer tools");
  sys.add_window(EDITOR, {0, 0, 700, 900});
  sys.add_window(BROWSER, {700, 0, 700, 800}, 0, "Developer tools");
  MacPlatform platform(sys, monitor);
  std::vector<skips::Cause> causes;
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(platform.screenshot(names));
    causes.push_back(platform.skips().tally().last.value());
    sys.advance_ms(Sites::PAUSE_S * 1000);
  }
  using enum skips::Cause;
  EXPECT_EQ(causes, (std::vector{FieldSearch, FieldSearch, FieldSearch, FieldSearch, NoField, NoField}));
}

// A browser's floating window (its picture in picture) shows one of its
// pages, often a video of a tab put away behind an open one: it is judged
// by its own page where that can be read, else hidden as the browser's.
TEST(Screenshot, ABrowsersFloatingWindowIsHiddenByItsOwnPageOrAsTheBrowsers) {
  struct Case {
    const char* what;
    std::function<void(Desk&)> make;
    std::vector<std::string> hidden;  // with the default names
  } cases[] = {
      {"its page can't be read", [](Desk&) {}, {"Google Chrome"}},
      {"its own page read, private",
       [](Desk& d) { d.browsing("Picture in picture", "https://bank.test/statement"); }, {"bank.test"}},
      {"its own page read, open", [](Desk& d) { d.browsing("Picture in picture", "https://video.test/"); }, {}},
      {"its page can't be read, the private page in another window",
       [](Desk& d) {
         d.browsing("Bank", "https://bank.test/");
         d.sys.add_window(BROWSER, {700, 0, 300, 300}, 0, "Bank");
       },
       {"Google Chrome", "bank.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    d.sys.front = BROWSER;
    d.browsing("News", "https://news.test/");  // the open tab in front
    d.sys.add_window(BROWSER, PointRect{1000, 600, 288, 168}, 3, "Picture in picture");
    d.sys.add_window(BROWSER, {0, 0, 700, 800}, 0, "News");
    c.make(d);
    MacPlatform platform(d.sys, d.monitor);
    const auto shot = platform.screenshot(d.names);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->hidden, c.hidden);
    const auto picture = decode_jpeg(shot->jpeg);
    if (c.hidden.empty()) EXPECT_GT(picture.spread({1006, 606, 1282, 762}), 150) << "shown";
    else EXPECT_LT(picture.spread({1006, 606, 1282, 762}), 12) << "pixelated";
    EXPECT_GT(picture.spread({10, 10, 690, 790}), 150) << "the open tab shows";
  }

  Desk d;
  d.sys.front = BROWSER;
  d.browsing("News", "https://news.test/");
  d.sys.add_window(BROWSER, PointRect{1000, 600, 288, 168}, 3, "Picture in picture");
  MacPlatform platform(d.sys, d.monitor);
  const auto open = platform.screenshot(tracker_core::PrivateNames{});
  ASSERT_TRUE(open) << "where nothing may be private nothing is hidden";
  EXPECT_TRUE(open->hidden.empty());
  (*d.sys.windows)[0].bounds.reset();
  const auto parts = platform.private_parts(d.names);
  EXPECT_EQ(parts.unknown, skips::Cause::Unplaced) << "hidden, but where?";
}

// A desktop's panel may list every window by its title, and a private
// window's title tells what it shows: the panel is hidden while a private
// window is there, under its name, with its own pop-ups (a task's tooltip
// shows the whole title).
TEST(Screenshot, APanelIsHiddenWhileItMayListAPrivateWindow) {
  constexpr Pid PANEL = 60;
  const Rect panel{0, 860, 1440, 900};
  const Rect tooltip{1200, 830, 1440, 855};
  const auto desk = [](Desk& d) {
    d.program(PANEL, "org.example.panel", "Panel");
    d.sys.front = EDITOR;
    d.sys.add_window(PANEL, {0, 860, 1440, 40}, 20);
    d.sys.add_window(EDITOR, {0, 0, 700, 800});
    d.sys.add_window(PANEL, {1200, 830, 240, 25}, 101);  // a task's tooltip
    d.sys.add_window(EDITOR, {10, 820, 100, 30}, 101);   // the editor's menu
  };
  Desk d;
  desk(d);
  MacPlatform platform(d.sys, d.monitor);
  EXPECT_TRUE(platform.private_parts(d.names).rects.empty()) << "no private window";

  d.sys.add_window(NOTES, {800, 0, 400, 300});
  auto parts = platform.private_parts(d.names);
  EXPECT_EQ(parts.names, std::vector<std::string>{"Secret Notes"});
  EXPECT_EQ(parts.rects, (std::vector<Rect>{{800, 0, 1200, 300}, panel, tooltip}));
  const auto shot = platform.screenshot(d.names);
  ASSERT_TRUE(shot);
  EXPECT_LT(decode_jpeg(shot->jpeg).spread({6, 866, 1434, 894}), 12) << "the panel is pixelated";

  // Covered whole, the window is listed all the same.
  (*d.sys.windows)[4].bounds = PointRect{0, 0, 600, 600};
  platform.private_parts(d.names);
  d.sys.advance_ms(Sites::REPAINT_NS / 1'000'000);  // its old place repainted by now
  EXPECT_EQ(platform.private_parts(d.names).rects, (std::vector<Rect>{panel, tooltip}));

  // A panel the desktop doesn't place may be anywhere.
  (*d.sys.windows)[0].bounds.reset();
  EXPECT_EQ(platform.private_parts(d.names).unknown, skips::Cause::Unplaced);

  // Banners are no windows a panel lists.
  Desk banners;
  desk(banners);
  banners.sys.add_window(CENTER, {1100, 30, 300, 80}, 23);
  MacPlatform other(banners.sys, banners.monitor);
  EXPECT_EQ(other.private_parts(banners.names).rects, (std::vector<Rect>{{1100, 30, 1400, 110}}));
}

// The look after the capture compares window by window: a private window
// that moved, or came, during the capture may have stood anywhere between
// its places when the picture was taken; one that went, or is no longer
// private, was hidden where it stood.
TEST(Screenshot, APrivateWindowThatMovedOrCameDuringTheCaptureSkipsItOneThatWentDoesNot) {
  const PointRect first{100, 100, 400, 300};   // the notes' place; a while ago, for some cases
  const PointRect second{900, 100, 400, 300};  // the other notes' place
  struct Case {
    const char* what;
    std::function<void(FakeMacSystem&)> before;  // after a first reading, before the screenshot
    std::function<void(FakeMacSystem&)> during;  // while the screen is captured
    bool taken;
  };
  const auto to = [](PointRect place) { return [place](FakeMacSystem& s) { (*s.windows)[0].bounds = place; }; };
  const std::vector<Case> cases = {
      {"back to its place of a moment ago", to({100, 500, 400, 300}), to(first), false},
      {"onto another private window's place", {}, to(second), false},
      {"smaller, in its place", {}, to({100, 100, 300, 200}), false},
      {"a new one within what was hidden",
       {},
       [](FakeMacSystem& s) { s.windows->insert(s.windows->begin(), WindowInfo{double(NOTES), PointRect{150, 150, 100, 100}, {}, 0, {}, false}); },
       false},
      {"more of it uncovered",
       [](FakeMacSystem& s) { s.windows->insert(s.windows->begin(), WindowInfo{double(EDITOR), PointRect{300, 0, 600, 900}, {}, 0, {}, false}); },
       [](FakeMacSystem& s) { s.windows->erase(s.windows->begin()); },
       false},
      {"closed", {}, [](FakeMacSystem& s) { s.windows->erase(s.windows->begin()); }, true},
      {"its program ended",
       {},
       [](FakeMacSystem& s) {
         s.apps.erase(NOTES);
         s.processes.clear();
       },
       true},
      {"another program's window moved", {}, [](FakeMacSystem& s) { (*s.windows)[2].bounds = PointRect{0, 0, 50, 50}; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    FakeMacSystem& s = d.sys;
    s.front = EDITOR;
    s.add_window(NOTES, first);
    s.add_window(NOTES, second, 0, "Another note");
    s.add_window(EDITOR, {0, 0, 1440, 900});
    MacPlatform platform(s, d.monitor);
    platform.private_parts(d.names);
    if (c.before) c.before(s);
    s.on_capture = [&](DisplayId) { c.during(s); };
    const auto shot = platform.screenshot(d.names);
    EXPECT_EQ(shot.has_value(), c.taken);
    if (!shot) {
      EXPECT_EQ(platform.skips().tally().last, skips::Cause::Moved);
      continue;
    }
    const auto picture = decode_jpeg(shot->jpeg);
    EXPECT_LT(picture.spread({106, 106, 494, 394}), 12) << "where it stood is pixelated";
    EXPECT_LT(picture.spread({906, 106, 1294, 394}), 12);
  }
}

// Each display is captured just after a look at where the windows stand.
// A private window seen away from its place may have stood anywhere on its
// way when the picture was taken: the screenshot is skipped even when the
// window went before the look after the capture. One that went without
// being seen to move drops out, hidden where it stood.
TEST(Screenshot, APrivateWindowSeenToMoveBeforeItWentSkipsTheScreenshot) {
  const PointRect first{100, 100, 400, 300};  // the notes' place
  const auto to = [](PointRect place) { return [place](FakeMacSystem& s) { (*s.windows)[0].bounds = place; }; };
  const auto close = [](FakeMacSystem& s) { s.windows->erase(s.windows->begin()); };
  struct Case {
    const char* what;
    std::function<void(FakeMacSystem&)> first_display;  // while the first display is captured
    std::function<void(FakeMacSystem&)> second_display;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"dragged, then closed", to({600, 300, 400, 300}), close, false},
      {"made larger, then closed", to({100, 100, 700, 500}), close, false},
      {"dragged away and back", to({600, 300, 400, 300}), to(first), false},
      {"closed unmoved", close, {}, true},
      // Looks don't name windows: a window of its program where none stood
      // may be the private one, moved.
      {"closed, and another window of its program opened",
       close,
       [](FakeMacSystem& s) { s.windows->insert(s.windows->begin(), WindowInfo{double(NOTES), PointRect{900, 500, 200, 100}, {}, 0, {}, false}); },
       false},
      {"another program's window dragged", [](FakeMacSystem& s) { (*s.windows)[1].bounds = PointRect{0, 0, 50, 50}; },
       {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    FakeMacSystem& s = d.sys;
    s.add_display(2, {1440, 0, 1440, 900}).picture = stripes(1440, 900);
    s.front = EDITOR;
    s.add_window(NOTES, first);
    s.add_window(EDITOR, {1500, 0, 1000, 900});
    MacPlatform platform(s, d.monitor);
    s.on_capture = [&](DisplayId id) {
      const auto& during = id == 1 ? c.first_display : c.second_display;
      if (during) during(s);
    };
    const auto shot = platform.screenshot(d.names);
    EXPECT_EQ(shot.has_value(), c.taken);
    if (!shot) {
      EXPECT_EQ(platform.skips().tally().last, skips::Cause::Moved);
      continue;
    }
    // Scaled to 2560 points wide.
    EXPECT_LT(decode_jpeg(shot->jpeg).spread({100, 100, 430, 345}), 12) << "where it stood is pixelated";
  }
}

}  // namespace
}  // namespace tracker_macos::mac_impl
