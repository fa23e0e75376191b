// The company hides a site in screenshots; the real program runs with the
// distribution's browsers showing it, and every screenshot the service
// received is judged by its pixels: the private page's squares, or its
// drop-down list's text, floated video or title in a panel, must never
// arrive in clear. One test for each way a private page stayed on screen
// while the program could not tell: a typed address whose page is slow to
// come, an accessibility bus that does not answer, the page's open
// drop-down list, its video floated in a window of its own, and its title
// in a desktop's panel that lists the windows.

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace quorvane_lib::e2e
