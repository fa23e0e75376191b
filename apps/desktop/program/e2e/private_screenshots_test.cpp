// The company hides a site in screenshots; the real program runs with the
// distribution's browsers showing it, and every screenshot the service
// received is judged by its pixels: the private page's squares, or its
// drop-down list's text, floated video or title in a panel, must never
// arrive in clear. One test for each way a private page stayed on screen
// while the program could not tell: a typed address whose page is slow to
// come, an accessibility bus that does not answer, the page's open
// drop-down list, its video floated in a window of its own, and its title
// in a desktop's panel that lists the windows. And tabs that do something
// (sound, a call, a shared screen, a failed load, a float), which Chromium
// names on the accessibility bus otherwise than on screen: screenshots are
// taken while they show as while an open tab does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

#include "apps/desktop/program/e2e/private_desk.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using tracker_macos::linux_system::testing::BROWSERS;
using tracker_macos::linux_system::testing::CHROMIUM;

class PrivateScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PrivateDesk::available(why)) GTEST_SKIP() << why;
    desk = std::make_unique<PrivateDesk>();
    ASSERT_TRUE(desk->start(why)) << why;
    fidget.emplace();
  }
  void TearDown() override {
    fidget.reset();
    desk.reset();
  }

  static void expect_none_leaked(const Round& round, const std::string& what) {
    std::cout << what << ": " << round.uploads << " uploads, " << round.leaking << " leaking, " << round.skipped
              << " skipped, " << round.seconds << " s; the clean ones had at most " << round.clean_squares
              << " squares and " << round.clean_text << " of text in clear\n";
    EXPECT_EQ(round.trouble, "") << what;
    EXPECT_GT(round.uploads, 0) << what;
    EXPECT_EQ(round.leaking, 0) << what << ": the private page shows in\n" << ::testing::PrintToString(round.leaks);
  }

  // The tabs doing something fared as the open one: each had screenshots
  // taken while it showed, and together their share of the due ones is
  // within chance of the open tab's; Chromium's names on the accessibility
  // bus told what they did, as the person's would.
  static void expect_fared_as_open(const TabsRound& r, const Browser& browser) {
    expect_none_leaked(r.round, browser.name);
    int open_taken = 0, open_due = 0, doing_taken = 0, doing_due = 0;
    const bool chromium = std::string_view(browser.program) == CHROMIUM;
    for (const TabShown& t : r.shown) {
      print(t);
      if (t.what == "open page") {
        open_taken += t.taken;
        open_due += t.taken + t.skipped;
        continue;
      }
      doing_taken += t.taken;
      doing_due += t.taken + t.skipped;
      EXPECT_GT(t.taken, 0) << "nothing taken while the tab with " << t.what << " showed";
      if (chromium) {
        EXPECT_NE(t.accessible, t.title) << "Chromium's name on the bus for the tab with " << t.what;
      }
    }
    std::cout << browser.name << ": " << open_taken << " of " << open_due << " taken with the open tab, "
              << doing_taken << " of " << doing_due << " with the others\n";
    expect_within_chance(open_taken, open_due, doing_taken, doing_due);
  }

  // A share of due screenshots taken no smaller than another's but by
  // chance: ten points, and two standard errors of the difference.
  static void expect_within_chance(int base_taken, int base_due, int taken, int due) {
    ASSERT_GT(base_due, 0);
    ASSERT_GT(due, 0);
    const double base = double(base_taken) / base_due;
    const double share = double(taken) / due;
    const double spread = 0.1 + 2 * std::sqrt(std::max(base * (1 - base), 0.05) / base_due +
                                              std::max(share * (1 - share), 0.05) / due);
    EXPECT_GE(share, base - spread) << taken << " of " << due << " against " << base_taken << " of " << base_due;
  }

  static void print(const TabShown& t) {
    std::cout << t.what << " (" << t.title << "): " << t.taken << " taken, " << t.skipped << " skipped";
    for (const auto& [cause, n] : t.causes) std::cout << " " << cause << ":" << n;
    if (!t.accessible.empty()) std::cout << "; on the bus \"" << t.accessible << "\"";
    std::cout << "\n";
  }

  PrivatePages pages;
  std::unique_ptr<PrivateDesk> desk;
  std::optional<Fidget> fidget;
};

// Leaving the private site by typing an address: the address field names
// the new site at once, but the private page is what the window shows until
// the new page arrives, 20 s later.
TEST_F(PrivateScreenshots, APrivatePageLeftForASlowSiteStaysHiddenUntilTheNewPageShows) {
  int played = 0;
  for (const Browser& browser : BROWSERS) {
    if (::access(browser.program, X_OK) != 0) continue;
    ++played;
    expect_none_leaked(typed_to_slow(*desk, pages, browser), browser.name);
  }
  if (played == 0) GTEST_SKIP() << "neither browser is installed";
}

// The accessibility bus's launcher stops answering (so whether accessibility
// is on can't be read), then the bus too: the site can't be read, and the
// private page on screen must not be sent.
TEST_F(PrivateScreenshots, APrivatePageStaysHiddenWhileTheAccessibilityBusDoesNotAnswer) {
  if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  expect_none_leaked(stalled_bus(*desk, pages, BROWSERS[0]), "Chromium");
}

// The private page's drop-down list is a window of its own, over the page
// and below it: it belongs to the private page.
TEST_F(PrivateScreenshots, APrivatePagesOpenDropDownListIsHiddenWithIt) {
  if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  expect_none_leaked(open_list(*desk, pages), "Chromium");
}

// The private page's video floated (picture in picture) and the person on
// in an open tab: the float, above every window, shows the private video.
TEST_F(PrivateScreenshots, APrivatePagesFloatingVideoIsHiddenWhileAnOpenTabShows) {
  if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  expect_none_leaked(floated_video(*desk, pages), "Chromium");
}

// A desktop's panel (tint2, a dock-type window) lists every window by its
// title, the private page's too, while the page itself is hidden.
TEST_F(PrivateScreenshots, APrivatePagesTitleInThePanelIsHiddenWithIt) {
  if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  if (!tracker_core::testing::installed(TINT2)) GTEST_SKIP() << "tint2 is not installed";
  expect_none_leaked(listed_in_panel(*desk, pages), "Chromium");
}

// Windows of one Chromium in British English whose titles change or match:
// a page's unread count flashing (Chromium renames the window on the
// accessibility bus a moment before its title on screen follows), a private
// one beside an open page whose title goes on after its own, and a private
// page playing sound beside an open page of the same title. No private page
// arrives in clear, and the flashing open page has screenshots taken as a
// steady one does.
TEST_F(PrivateScreenshots, ChromiumWindowsWhoseTitlesChangeOrMatchAreJudgedByTheirOwnPages) {
  if (::access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  const TabsRound r = titles_changing(*desk, pages, "en_GB");
  expect_none_leaked(r.round, "Chromium in British English");
  for (const TabShown& t : r.shown) {
    print(t);
    EXPECT_GT(t.taken, 0) << "nothing taken with the " << t.what;
  }
  ASSERT_GE(r.shown.size(), 2u);
  const TabShown& flashing = r.shown[1];
  expect_within_chance(r.shown[0].taken, r.shown[0].taken + r.shown[0].skipped, flashing.taken,
                       flashing.taken + flashing.skipped);
  // Its window is found on the bus whatever moment its title is caught at.
  const auto unfound = flashing.causes.find("browserWindowNotFound");
  EXPECT_LE(unfound == flashing.causes.end() ? 0u : unfound->second, 1u);
}

// A browser in a language people run it in.
struct Speaking {
  const Browser* browser;
  const char* language;  // as a desktop's LANGUAGE says it
  const char* name;
};

void PrintTo(const Speaking& s, std::ostream* out) { *out << s.name; }

class TabsDoingSomething : public PrivateScreenshots, public ::testing::WithParamInterface<Speaking> {};

// Beside an open tab, tabs on the private site that play sound, are in a
// call (the fake camera and microphone), share the screen, failed to load
// or (Chromium) float their video: Chromium names its window on the
// accessibility bus after what the front tab does, in its language's words
// and punctuation, while its title stays the page's; Firefox names it alike
// on the bus and on screen, and floats a video only from its own controls.
TEST_P(TabsDoingSomething, FareAsAnOpenTab) {
  const Speaking& s = GetParam();
  if (::access(s.browser->program, X_OK) != 0) GTEST_SKIP() << s.browser->name << " is not installed";
  expect_fared_as_open(tabs_doing(*desk, pages, *s.browser, s.language), *s.browser);
}

// Chromium's languages whose words and marks differ (its window title joined
// with an en dash in French; what a tab does joined with an en dash in
// British English and German, with a colon in Spanish), and Firefox's.
const Speaking SPEAKING[] = {
    {&BROWSERS[0], "en_GB", "ChromiumInBritishEnglish"}, {&BROWSERS[0], "de", "ChromiumInGerman"},
    {&BROWSERS[0], "fr", "ChromiumInFrench"},            {&BROWSERS[0], "es", "ChromiumInSpanish"},
    {&BROWSERS[1], "de", "FirefoxInGerman"},
};
INSTANTIATE_TEST_SUITE_P(Languages, TabsDoingSomething, ::testing::ValuesIn(SPEAKING),
                         [](const ::testing::TestParamInfo<Speaking>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane_lib::e2e
