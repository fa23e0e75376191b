#include "tracker-macos/mac_impl/sites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeAxNode;
using fake::FakeMacSystem;

constexpr Pid BROWSER = 10;
constexpr std::int64_t SECOND_NS = 1'000'000'000;

// Ordinary windows of those titles on screen.
std::vector<sites::OnScreen> titled(std::initializer_list<std::optional<std::string>> titles) {
  std::vector<sites::OnScreen> out;
  for (const auto& t : titles) out.push_back({t});
  return out;
}

// A window's page as a screenshot reads it.
Sites::Shown shows(std::optional<std::string> site, std::vector<std::string> leaving = {}) {
  return Sites::Page{std::move(site), std::move(leaving)};
}

template <typename F>
std::string logged(F action) {
  tracker_core::testing::TempFolder folder;
  tracker_core::log::set_stdout(false);
  EXPECT_TRUE(tracker_core::log::open_file(folder.file("sites.log")));
  action();
  tracker_core::log::close_file();
  tracker_core::log::set_stdout(true);
  std::ifstream in(folder.file("sites.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A browser whose focused window holds a toolbar with the address field.
struct SitesTest : ::testing::Test {
  FakeMacSystem sys;
  Sites sites{sys};
  std::shared_ptr<FakeAxNode> window;

  SitesTest() {
    sites::ASKED = false;
    window = sys.ax_app(BROWSER)->window("News - Browser");
    sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(window));
  }

  static std::shared_ptr<FakeAxNode> make_field(FakeAxNode& parent,
                                                const std::string& address = "https://www.example.com/a") {
    auto field = parent.child("AXTextField");
    field->set("AXIdentifier", std::string("WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD")).set("AXValue", address);
    return field;
  }

  // A chain of groups below the window; the last one is at that depth.
  std::shared_ptr<FakeAxNode> chain(int depth) {
    std::shared_ptr<FakeAxNode> node = window;
    for (int i = 0; i < depth; ++i) node = node->child("AXGroup");
    return node;
  }

  // Empty groups beside each other at the window's first level.
  void groups(int count) {
    for (int i = 0; i < count; ++i) window->child("AXGroup");
  }
};

TEST_F(SitesTest, EachOfTheFieldMarksFindsTheField) {
  struct Case {
    std::string role;
    std::string attribute;
    std::string value;
    bool found;
  } cases[] = {
      {"AXTextField", "AXIdentifier", "urlbar-input", true},
      {"AXComboBox", "AXIdentifier", "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD", true},
      {"AXTextField", "AXDOMIdentifier", "urlbar-input", true},
      {"AXTextField", "AXDescription", "Address and search bar", true},
      {"AXTextField", "AXDescription", "address and search bar", false},
      // Chromium in any language: its description is translated, its class not.
      {"AXTextField", "AXClassName", "OmniboxViewViews", true},
      {"AXTextField", "AXDescription", "Adress- und Suchleiste", false},
      {"AXTextField", "AXClassName", "Textfield", false},
      {"AXTextField", "AXIdentifier", "urlbar", false},
      {"AXStaticText", "AXIdentifier", "urlbar-input", false},  // a label, not a field
  };
  for (const Case& c : cases) {
    FakeMacSystem machine;
    auto win = std::make_shared<FakeAxNode>();
    win->role("AXWindow");
    machine.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(win));
    win->child("AXToolbar")->child(c.role)->set(c.attribute, c.value).set("AXValue", std::string("github.com/x"));
    Sites reader(machine);
    EXPECT_EQ(reader.site(BROWSER), c.found ? std::optional<std::string>("github.com") : std::nullopt)
        << c.role << " " << c.attribute << "=" << c.value;
  }
}

TEST_F(SitesTest, TheSiteIsTheAddressHostAndNothingWhileTheFieldIsTyped) {
  auto field = make_field(*window->child("AXToolbar"));
  EXPECT_EQ(sites.site(BROWSER), "example.com");
  EXPECT_EQ(sys.ax_timeouts.size(), 1u);
  EXPECT_EQ(sys.ax_timeouts.back().second, 0.25);

  field->set("AXFocused", true);
  EXPECT_EQ(sites.site(BROWSER), std::nullopt) << "the person is typing";
  field->set("AXFocused", false);
  field->set("AXValue", std::string("what is a host name"));
  EXPECT_EQ(sites.site(BROWSER), std::nullopt) << "a search, not an address";
  field->attributes.erase("AXValue");
  EXPECT_EQ(sites.site(BROWSER), std::nullopt);
}

TEST_F(SitesTest, NoApplicationOrNoLiveFocusedWindowGivesNothing) {
  make_field(*window);
  EXPECT_EQ(sites.site(BROWSER + 1), std::nullopt);
  window->attributes.erase("AXRole");  // a window that no longer answers
  EXPECT_EQ(sites.site(BROWSER), std::nullopt);
}

TEST_F(SitesTest, TheSearchStopsAtTheSixteenthLevel) {
  for (int depth : {15, 16, 17, 30}) {
    window->attributes.clear();
    window->role("AXWindow");
    Sites reader(sys);
    make_field(*chain(depth - 1));
    sys.ax_reads = 0;
    EXPECT_EQ(reader.site(BROWSER).has_value(), depth <= 16) << depth;
    EXPECT_LE(sys.ax_reads, 60u) << depth << ": nothing below the sixteenth level is read";
  }
}

TEST_F(SitesTest, TheSearchStopsAfterFourHundredElements) {
  for (int before : {398, 399, 400, 5000}) {
    window->attributes.clear();
    window->role("AXWindow");
    Sites reader(sys);
    groups(before);
    make_field(*window);
    sys.ax_reads = 0;
    EXPECT_EQ(reader.site(BROWSER).has_value(), before < 400) << "the field is element " << before + 1;
    EXPECT_LE(sys.ax_reads, 820u) << before;
  }
}

TEST_F(SitesTest, TheSearchStopsAfterThreeHundredMilliseconds) {
  sys.ax_read_ns = 100'000'000;  // a browser that answers slowly
  for (int before : {1, 4}) {
    window->attributes.clear();
    window->role("AXWindow");
    Sites reader(sys);
    groups(before);
    make_field(*window);
    sys.ax_reads = 0;
    EXPECT_EQ(reader.site(BROWSER).has_value(), before == 1) << before;
    EXPECT_LE(sys.ax_reads, 12u) << before;
  }
}

TEST_F(SitesTest, WebPagesAreNotEntered) {
  auto page = window->child("AXGroup")->child("AXWebArea");
  make_field(*page);
  EXPECT_EQ(sites.site(BROWSER), std::nullopt) << "a page's own field";

  window->attributes.clear();
  window->role("AXWindow");
  Sites reader(sys);
  make_field(*window->child("AXGroup")->child("AXGroup"));
  EXPECT_EQ(reader.site(BROWSER), "example.com");
}

TEST_F(SitesTest, TheFieldFoundIsReusedForTheSameWindow) {
  make_field(*chain(5));
  ASSERT_EQ(sites.site(BROWSER), "example.com");
  sys.ax_reads = 0;
  EXPECT_EQ(sites.site(BROWSER), "example.com");
  EXPECT_LE(sys.ax_reads, 5u) << "no new search: the focused window, the field and the window's title";

  // Another window is searched.
  auto other = std::make_shared<FakeAxNode>();
  other->role("AXWindow");
  make_field(*other, "https://docs.example.org/");
  sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(other));
  EXPECT_EQ(sites.site(BROWSER), "docs.example.org");
}

TEST_F(SitesTest, AWindowWithoutAFieldIsSearchedAgainAfterAPauseThatGrows) {
  groups(3);
  // Each whole search that finds nothing doubles the pause, up to a minute.
  for (const std::int64_t pause_s : {5, 10, 20, 40, 60, 60}) {
    sys.ax_reads = 0;
    EXPECT_EQ(sites.site(BROWSER), std::nullopt);
    EXPECT_GE(sys.ax_reads, 8u) << "searched through";
    sys.advance_ms(pause_s * 1000 - 1);
    sys.ax_reads = 0;
    EXPECT_EQ(sites.site(BROWSER), std::nullopt);
    EXPECT_LE(sys.ax_reads, 2u) << "not searched during the pause of " << pause_s << " s";
    sys.advance_ms(1);
  }

  auto field = make_field(*window);  // the field appears later: found once the pause is over
  EXPECT_EQ(sites.site(BROWSER), "example.com");
  field->attributes.clear();  // the field went, and no other is there
  EXPECT_EQ(sites.site(BROWSER), std::nullopt);
  sys.advance_ms(Sites::FIRST_PAUSE_S * 1000);
  make_field(*window);
  EXPECT_EQ(sites.site(BROWSER), "example.com") << "a found field starts the pauses over";
}

// A browser may build a window's accessible tree late (Firefox does, on a
// busy machine): a field no search found yet is still being looked for.
// Only a window searched until the pauses between searches grew to their
// longest is one without a field.
TEST_F(SitesTest, AFieldNotFoundYetIsStillLookedForUntilTheSearchesPausedLongest) {
  groups(3);
  const auto reading = [&] { return sites.window_site(BROWSER, "News - Browser"); };
  for (const std::int64_t pause_s : {5, 10, 20, 40}) {
    EXPECT_EQ(reading(), std::unexpected(Sites::Unread::Searching)) << "searched, then " << pause_s << " s of pause";
    sys.advance_ms(pause_s * 1000 - 1);
    EXPECT_EQ(reading(), std::unexpected(Sites::Unread::Searching)) << "during the pause of " << pause_s << " s";
    sys.advance_ms(1);
  }
  EXPECT_EQ(reading(), std::unexpected(Sites::Unread::NoField)) << "the pauses are at their longest";
  sys.advance_ms(Sites::PAUSE_S * 1000);
  EXPECT_EQ(reading(), std::unexpected(Sites::Unread::NoField));

  // A field that comes at last starts it over: when it goes, the next one
  // is looked for anew.
  sys.advance_ms(Sites::PAUSE_S * 1000);
  auto field = make_field(*window);
  EXPECT_EQ(reading(), shows("example.com"));
  field->attributes.clear();
  EXPECT_EQ(reading(), std::unexpected(Sites::Unread::Searching));
}

// One look at the screen asks each browser for its windows once and reads
// each window once, however many windows on screen name it.
TEST_F(SitesTest, WithinALookEachBrowserAndWindowIsAskedOnce) {
  make_field(*window);
  const auto shown = sites.window_site(BROWSER, "News - Browser");
  ASSERT_EQ(shown, shows("example.com"));
  {
    Sites::Look look(sites);
    look.on_screen(BROWSER, titled({"News - Browser", "Mail - Browser"}));
    sys.ax_reads = 0;
    EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shown);
    const std::uint64_t once = sys.ax_reads;
    EXPECT_GT(once, 0u);
    EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shown);
    EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), std::unexpected(Sites::Unread::NoWindow));
    EXPECT_EQ(sys.ax_reads, once) << "nothing asked again";
  }
  sys.ax_reads = 0;
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shown);
  EXPECT_GT(sys.ax_reads, 0u) << "the next look reads afresh";
}

TEST_F(SitesTest, ASlowSearchGoesOnAtTheNextReading) {
  sys.ax_read_ns = 100'000'000;  // a browser that answers slowly, as one on a busy machine
  groups(8);
  make_field(*window);
  std::uint64_t reads = 0;
  int readings = 0;
  std::optional<std::string> seen;
  while (!seen && readings < 10) {
    sys.ax_reads = 0;
    seen = sites.site(BROWSER);
    ++readings;
    EXPECT_LE(sys.ax_reads, 10u) << "one reading stays within its time";
    reads += sys.ax_reads;
  }
  EXPECT_EQ(seen, "example.com");
  EXPECT_GT(readings, 2);
  // Each group is asked its role and children once; a search begun again
  // at each reading would ask the first ones again and again.
  EXPECT_LE(reads, 8u * 2 + 6 + std::uint64_t(readings) * 2);
}

TEST_F(SitesTest, AFieldThatWentIsLookedForAgainAtOnceWhereTheLastOneWas) {
  auto toolbar = chain(6);
  auto field = make_field(*toolbar);
  ASSERT_EQ(sites.site(BROWSER), "example.com");

  // The browser rebuilt its toolbar: the old field answers nothing.
  field->attributes.clear();
  toolbar->attributes.erase("AXChildren");
  make_field(*toolbar, "https://docs.example.org/");
  sys.ax_reads = 0;
  EXPECT_EQ(sites.site(BROWSER), "docs.example.org");
  EXPECT_LE(sys.ax_reads, 20u) << "the path to the last field, not a search";

  // Another window of the program laid out alike is tried there first.
  auto other = sys.ax_app(BROWSER)->window("Docs - Browser");
  std::shared_ptr<FakeAxNode> node = other;
  for (int i = 0; i < 6; ++i) node = node->child("AXGroup");
  make_field(*node, "https://mail.example.net/");
  for (int i = 0; i < 50; ++i) other->child("AXGroup");  // a search would read these first
  sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(other));
  sys.ax_reads = 0;
  EXPECT_EQ(sites.site(BROWSER), "mail.example.net");
  EXPECT_LE(sys.ax_reads, 20u);

  // Laid out otherwise: searched.
  auto third = sys.ax_app(BROWSER)->window("Third - Browser");
  make_field(*third->child("AXToolbar"), "https://third.example/");
  sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(third));
  EXPECT_EQ(sites.site(BROWSER), "third.example");
}

TEST_F(SitesTest, AnyWindowIsReadByItsTitle) {
  make_field(*window, "https://news.example/today");
  auto mail = sys.ax_app(BROWSER)->window("Mail - Browser");
  make_field(*mail->child("AXToolbar"), "https://mail.example/inbox");
  auto blank = sys.ax_app(BROWSER)->window("New Tab - Browser");
  make_field(*blank, "");
  // Its accessible title has a mark the screen's title leaves out.
  make_field(*sys.ax_app(BROWSER)->window("Bank - Browser (Private)"), "https://bank.example/");

  struct Case {
    std::optional<std::string> title;
    Sites::Shown shown;
  } cases[] = {
      {"News - Browser", shows("news.example")},
      {"Mail - Browser", shows("mail.example")},  // not the focused one
      {"New Tab - Browser", shows(std::nullopt)},  // a page without a site: known to have none
      {"Bank - Browser", shows("bank.example")},
      {"Weather - Browser", std::unexpected(Sites::Unread::NoWindow)},
      // It only begins two windows' titles: neither is that window.
      {"New", std::unexpected(Sites::Unread::NoWindow)},
      {std::nullopt, std::unexpected(Sites::Unread::NoWindow)},
  };
  // All of them on screen at once.
  std::vector<sites::OnScreen> screen;
  for (const Case& c : cases) screen.push_back({c.title});
  const auto look = [&](const std::optional<std::string>& title) {
    Sites::Look looking(sites);
    looking.on_screen(BROWSER, screen);
    return sites.window_site(BROWSER, title);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(look(c.title), c.shown) << c.title.value_or("no title");
  }
  EXPECT_EQ(sites.window_site(BROWSER + 1, "Mail - Browser"), std::unexpected(Sites::Unread::OffBus));

  // Two windows of one title: the one shown may be either, so both sites count.
  auto twin = make_field(*sys.ax_app(BROWSER)->window("Mail - Browser"), "https://mail.example/sent");
  EXPECT_EQ(look("Mail - Browser"), shows("mail.example"));
  twin->set("AXValue", std::string("https://bank.example/"));
  EXPECT_EQ(look("Mail - Browser"), shows("mail.example", {"bank.example"}));
  // One of them on a page without a site: the title decides too.
  twin->set("AXValue", std::string(""));
  EXPECT_EQ(look("Mail - Browser"), shows(std::nullopt, {"mail.example", "bank.example"}));
}

TEST_F(SitesTest, ASiteLeftIsGivenUntilTheWindowsTitleNamesAnotherPage) {
  auto field = make_field(*window, "https://bank.example/");
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("bank.example"));
  // Return was pressed on a new address: the field names it at once, the
  // old page stays drawn until the new one loaded, however slow it is.
  field->set("AXValue", std::string("https://news.example/"));
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("news.example", {"bank.example"}));
  sys.advance_ms(600'000);
  field->set("AXValue", std::string("https://mail.example/"));
  EXPECT_EQ(sites.site(BROWSER), "mail.example") << "the front program's reading counts too";
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("mail.example", {"news.example", "bank.example"}));
  field->set("AXValue", std::string("https://bank.example/b"));
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("bank.example", {"mail.example", "news.example"}))
      << "the site shown again is not one being left";

  // The new page is drawn: the title names it. The old one's last frame may
  // stay a moment longer.
  window->set("AXTitle", std::string("Mail - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("bank.example", {"mail.example", "news.example"}));
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000 - 1);
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("bank.example", {"mail.example", "news.example"}));
  sys.advance_ms(1);
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("bank.example"));
  field->set("AXValue", std::string("https://mail.example/"));
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("mail.example", {"bank.example"}));
  // Back under the title it was left under: the moment starts again.
  window->set("AXTitle", std::string("Inbox - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Inbox - Browser"), shows("mail.example", {"bank.example"}));
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000 - 1);
  window->set("AXTitle", std::string("Mail - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("mail.example", {"bank.example"}));
  window->set("AXTitle", std::string("Inbox - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Inbox - Browser"), shows("mail.example", {"bank.example"}));
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000 - 1);
  EXPECT_EQ(sites.window_site(BROWSER, "Inbox - Browser"), shows("mail.example", {"bank.example"}));
  sys.advance_ms(1);
  EXPECT_EQ(sites.window_site(BROWSER, "Inbox - Browser"), shows("mail.example"));
}

TEST_F(SitesTest, WhileThePersonTypesTheSiteReadLastHoldsUntilTheTitleChanges) {
  auto field = make_field(*window, "https://news.example/");
  field->set("AXFocused", true);
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), std::unexpected(Sites::Unread::Typing))
      << "nothing read before";

  field->set("AXFocused", false);
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("news.example"));
  field->set("AXFocused", true).set("AXValue", std::string("https://bank.exa"));
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("news.example"));
  EXPECT_EQ(sites.site(BROWSER), std::nullopt) << "the site worked on is none while typing";

  // The page changed under the same field: the last reading no longer holds.
  window->set("AXTitle", std::string("Bank - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Bank - Browser"), std::unexpected(Sites::Unread::Typing));

  // A reading for the front program counts too.
  field->set("AXFocused", false).set("AXValue", std::string("https://bank.example/"));
  ASSERT_EQ(sites.site(BROWSER), "bank.example");
  field->set("AXFocused", true);
  EXPECT_EQ(sites.window_site(BROWSER, "Bank - Browser"), shows("bank.example", {"news.example"}))
      << "the page left a moment ago may still be drawn";
  // The title first read with the new address may be the old page's, and
  // holds it a while; another title names the new page.
  field->set("AXFocused", false);
  window->set("AXTitle", std::string("Bank: accounts - Browser"));
  EXPECT_EQ(sites.window_site(BROWSER, "Bank: accounts - Browser"), shows("bank.example", {"news.example"}));
  sys.advance_ms(Sites::REPAINT_NS / 1'000'000);
  EXPECT_EQ(sites.window_site(BROWSER, "Bank: accounts - Browser"), shows("bank.example"))
      << "the old page is gone";

  // The screen's title may leave out a mark the accessible one has.
  auto marked = sys.ax_app(BROWSER)->window("Mail - Browser (Private)");
  auto marked_field = make_field(*marked, "https://mail.example/");
  sys.ax_app(BROWSER)->set("AXFocusedWindow", AxElement(marked));
  ASSERT_EQ(sites.site(BROWSER), "mail.example");
  marked_field->set("AXFocused", true);
  Sites::Look look(sites);
  look.on_screen(BROWSER, titled({"Bank: accounts - Browser", "Mail - Browser"}));
  EXPECT_EQ(sites.window_site(BROWSER, "Mail - Browser"), shows("mail.example"));
}

// A browser window as the ones on screen are: its toolbar with the address
// field, and beside it the tabs' pages, of which one is shown.
struct PageLeftTest : SitesTest {
  std::shared_ptr<FakeAxNode> field = make_field(*window->child("AXToolbar"), "https://private.example/");
  std::shared_ptr<FakeAxNode> tabs = window->child("AXGroup")->child("AXGroup");

  std::shared_ptr<FakeAxNode> document(std::optional<std::string> address) {
    auto page = tabs->child("AXWebArea");
    if (address) page->set("AXURL", *address);
    return page;
  }
  // Another document stands in the page's document's place; the old one
  // still answers, with its old address, as a browser keeps it a while.
  std::shared_ptr<FakeAxNode> replace(std::optional<std::string> address) {
    tabs->attributes.erase("AXChildren");
    return document(std::move(address));
  }
  Sites::Shown read(const std::string& title) {
    window->set("AXTitle", title);
    return sites.window_site(BROWSER, title);
  }
  static constexpr std::int64_t REPAINT_MS = Sites::REPAINT_NS / 1'000'000;
};

TEST_F(PageLeftTest, APageLeftIsGivenWhileTheWindowsDocumentStillNamesItsSite) {
  auto page = document("https://private.example/");
  // Read while the page loaded, under the title it had then; the title
  // settles after this reading and the person leaves at once.
  ASSERT_EQ(read("private.example - Browser"), shows("private.example"));
  field->set("AXValue", std::string("https://slow.example/"));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(read("Private plans - Browser"), shows("slow.example", {"private.example"})) << i;
    sys.advance_ms(30'000);
  }

  // The new page's document answers: the old page's last frame may stay a
  // moment, then it is gone.
  page = replace("https://slow.example/");
  EXPECT_EQ(read("Private plans - Browser"), shows("slow.example", {"private.example"}));
  sys.advance_ms(REPAINT_MS - 1);
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example", {"private.example"}));
  sys.advance_ms(1);
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example"));
  EXPECT_EQ(read("Private plans - Browser"), shows("slow.example")) << "gone for good";

  // The document names a site the field doesn't: it is what the window shows.
  page->set("AXURL", std::string("https://private.example/b"));
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example", {"private.example"}));
}

TEST_F(PageLeftTest, TheNewPageDrawnBeforeTheNextReadingEndsTheHoldSoon) {
  auto page = document("https://private.example/");
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  field->set("AXValue", std::string("https://open.example/"));
  page->set("AXURL", std::string("https://open.example/"));  // the same element may take the new address
  EXPECT_EQ(read("Private plans - Browser"), shows("open.example", {"private.example"}))
      << "the old title too: the window may still draw the old page a moment";
  sys.advance_ms(REPAINT_MS);
  EXPECT_EQ(read("Private plans - Browser"), shows("open.example"));
}

TEST_F(PageLeftTest, OnlyTheShownTabsDocumentCounts) {
  auto put_away = document("https://mail.example/");
  put_away->set("AXHidden", true);
  auto shown = document("https://private.example/");
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  sys.ax_reads = 0;
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  EXPECT_LE(sys.ax_reads, 12u) << "the document found is asked directly";

  // The person switched tabs: the field and the shown document name the other one.
  field->set("AXValue", std::string("https://mail.example/"));
  shown->set("AXHidden", true);
  put_away->set("AXHidden", false);
  EXPECT_EQ(read("Mail - Browser"), shows("mail.example", {"private.example"}));
  sys.advance_ms(REPAINT_MS);
  EXPECT_EQ(read("Mail - Browser"), shows("mail.example"));
}

// On a busy machine a browser's answers run out of time now and then: the
// field and the document found stay found, and are asked again directly
// at the next reading instead of being looked for anew.
TEST_F(PageLeftTest, AnswersThatRunLateKeepTheFieldAndTheDocumentFound) {
  document("https://private.example/");
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  sys.ax_reads = 0;
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  const std::uint64_t direct = sys.ax_reads;
  struct Case {
    std::set<std::string, std::less<>> late;
    Sites::Shown shown;  // while they run late
  } cases[] = {
      {{"AXValue", "AXRole"}, std::unexpected(Sites::Unread::NoAnswer)},
      {{"AXChildren"}, shows("private.example")},
      {{"AXURL", "AXRole"}, shows("private.example")},
      {{"AXHidden"}, shows("private.example")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.late.begin());
    sys.ax_late = c.late;
    EXPECT_EQ(read("Private plans - Browser"), c.shown);
    sys.ax_late.clear();
    sys.ax_reads = 0;
    EXPECT_EQ(read("Private plans - Browser"), shows("private.example"));
    EXPECT_EQ(sys.ax_reads, direct) << "asked directly, not looked for";
  }
}

TEST_F(PageLeftTest, AWindowMetAfterThePersonLeftWaitsForItsDocument) {
  // First read after Return, on a busy machine: the field names the next
  // site, and the document, far down, is what tells the page still drawn.
  field->set("AXValue", std::string("https://slow.example/"));
  for (int i = 0; i < 30; ++i) tabs->child("AXGroup");
  document("https://private.example/");
  sys.ax_read_ns = 20'000'000;
  int readings = 0;
  Sites::Shown shown = std::unexpected(Sites::Unread::NoDocument);
  while (shown == std::unexpected(Sites::Unread::NoDocument) && readings < 20) {
    shown = read("Private plans - Browser");
    ++readings;
  }
  EXPECT_GT(readings, 1);
  EXPECT_EQ(shown, shows("slow.example", {"private.example"}));
}

TEST_F(PageLeftTest, ADocumentWithoutAnAddressIsToldByItsElement) {
  auto page = document(std::nullopt);
  ASSERT_EQ(read("Private plans - Browser"), shows("private.example"));
  field->set("AXValue", std::string("https://slow.example/"));
  sys.advance_ms(600'000);
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example", {"private.example"}))
      << "the same document, whatever the title";
  page = replace(std::nullopt);
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example", {"private.example"}));
  sys.advance_ms(REPAINT_MS);
  EXPECT_EQ(read("Weekly plan - Browser"), shows("slow.example"));
}

// Without a document to ask, the window's title stands in for it: the old
// page holds under any title it was read with, without end, and under the
// title of the first reading of the new address for a bounded time, as that
// may be the old page's settled title or already the new page's.
TEST_F(PageLeftTest, WithoutADocumentTheTitlesHold) {
  constexpr std::int64_t HOLD_MS = Sites::LOADING_HOLD_NS / 1'000'000;
  struct Case {
    const char* what;
    std::int64_t hold_ms;  // under "Private plans"; -1: without end
    bool readable_later;   // the document answers after the hold
  } cases[] = {
      {"read under the loading title only", HOLD_MS, false},
      {"read under the settled title too", -1, false},
      {"a document found later decides", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMacSystem system;
    Sites reader(system);
    auto w = system.ax_app(BROWSER)->window("");
    auto address = make_field(*w, "https://private.example/");
    auto title = [&](const std::string& t) {
      w->set("AXTitle", t);
      return reader.window_site(BROWSER, t);
    };
    ASSERT_EQ(title("private.example - Browser"), shows("private.example"));
    if (c.hold_ms < 0) {
      ASSERT_EQ(title("Private plans - Browser"), shows("private.example"));
    }
    address->set("AXValue", std::string("https://slow.example/"));
    EXPECT_EQ(title("Private plans - Browser"), shows("slow.example", {"private.example"}));
    system.advance_ms(HOLD_MS - 1);
    EXPECT_EQ(title("Private plans - Browser"), shows("slow.example", {"private.example"}));
    system.advance_ms(1);
    if (c.readable_later) {
      auto page = w->child("AXGroup")->child("AXWebArea");
      page->set("AXURL", std::string("https://private.example/"));
      system.advance_ms(Sites::PAUSE_S * 1000);  // past any pause of the search
      EXPECT_EQ(title("Weekly plan - Browser"), shows("slow.example", {"private.example"}))
          << "the document still names the old site";
      page->set("AXURL", std::string("https://slow.example/"));
    }
    if (c.hold_ms < 0) {
      EXPECT_EQ(title("Private plans - Browser"), shows("slow.example", {"private.example"}));
    } else {
      EXPECT_EQ(title("Private plans - Browser"), shows("slow.example", {"private.example"}))
          << "the last frame's moment";
      system.advance_ms(REPAINT_MS);
      EXPECT_EQ(title("Private plans - Browser"), shows("slow.example"));
      continue;
    }
    // Another title (or another document) names the new page.
    EXPECT_EQ(title("Weekly plan - Browser"), shows("slow.example", {"private.example"}));
    system.advance_ms(REPAINT_MS);
    EXPECT_EQ(title("Weekly plan - Browser"), shows("slow.example"));
  }
}

TEST_F(SitesTest, WithoutAccessibilityThePersonIsAskedOnceAndTheSearchIsForgotten) {
  groups(1);
  EXPECT_EQ(sites.site(BROWSER), std::nullopt);  // a failed search, paused for 60 s
  make_field(*window);
  sys.allowed[Permission::Accessibility] = false;
  const std::string log = logged([&] {
    EXPECT_EQ(sites.site(BROWSER), std::nullopt);
    EXPECT_EQ(sites.site(BROWSER), std::nullopt);
    Sites another(sys);
    EXPECT_EQ(another.site(BROWSER), std::nullopt);
  });
  EXPECT_EQ(sys.requested, (std::vector<Permission>{Permission::Accessibility}));
  EXPECT_NE(log.find("[tracker_macos::mac_impl::sites][WARN] Accessibility isn't allowed: no website names until "
                     "the person allows it"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("WARN", log.find("WARN") + 1), std::string::npos) << "warned once: " << log;

  sys.allowed[Permission::Accessibility] = true;
  EXPECT_EQ(sites.site(BROWSER), "example.com") << "searched at once: the paused search was forgotten";

  // Without the permission no window has a site, and that is known.
  sys.allowed[Permission::Accessibility] = false;
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows(std::nullopt));
}

// Chromium names its accessible window after the front tab's title and
// what the tab does, in its language's words and punctuation, while the
// screen's title stays the page's: the window may be that one all the same,
// and so may an incognito one. The formats are Chromium's own, from its
// language files: the window's title, what a tab does, the incognito mark.
TEST(Sites, ABrowsersWordsInItsLanguageMayBeTheWindow) {
  struct Language {
    const char* name;
    std::string window;     // "$1" the page's title
    std::string incognito;  // "$1" the window's title
    std::vector<std::string> doing;  // "$1" the page's title
  } languages[] = {
      {"en-US", "$1 - Chromium", "$1 (Incognito)",
       {"$1 - Audio playing", "$1 - Camera and microphone recording", "$1 - Desktop content shared",
        "$1 - Network error", "$1 - Video playing in picture-in-picture mode", "$1 - Crashed"}},
      {"en-GB", "$1 - Chromium", "$1 (Incognito)",
       {"$1 \u2013 Audio playing", "$1 \u2013 Camera and microphone recording", "$1 \u2013 Microphone recording",
        "$1 \u2013 Network error"}},
      {"de", "$1 - Chromium", "$1 (anonym)",
       {"$1 \u2013 Audiowiedergabe", "$1\u00a0\u2013 Kamera und Mikrofon zeichnen auf",
        "$1 \u2013 Desktopinhalte geteilt", "$1 \u2013 Netzwerkfehler"}},
      {"fr", "$1 \u2013 Chromium", "$1 (Navigation priv\u00e9e)",
       {"$1\u00a0\u2013\u00a0Lecture audio", "$1 \u2013 Enregistrement de la cam\u00e9ra et du micro",
        "$1 \u2013 Vid\u00e9o diffus\u00e9e en mode\u00a0PIP"}},
      {"es", "$1 - Chromium", "$1 (inc\u00f3gnito)",
       {"$1: reproducci\u00f3n de audio", "$1: grabaci\u00f3n de la c\u00e1mara y el micr\u00f3fono",
        "$1 - Contenido del ordenador compartido", "$1: error de red"}},
      {"ru", "$1 \u2013 Chromium", "$1 (\u0438\u043d\u043a\u043e\u0433\u043d\u0438\u0442\u043e)",
       {"$1: \u0432\u043e\u0441\u043f\u0440\u043e\u0438\u0437\u0432\u043e\u0434\u0438\u0442\u0441\u044f "
        "\u0430\u0443\u0434\u0438\u043e",
        "$1, \u0432\u043a\u043b\u044e\u0447\u0435\u043d\u0430 \u0437\u0430\u043f\u0438\u0441\u044c "
        "\u0441 \u043c\u0438\u043a\u0440\u043e\u0444\u043e\u043d\u0430"}},
      {"hu", "$1 -- Chromium", "$1 (Inkognit\u00f3 m\u00f3d)", {"$1 \u2013 Hanglej\u00e1tsz\u00e1s"}},
      {"sk", "$1 \u2013 Chromium", "$1 (Inkognito)",
       {"$1\u2013 kamera a\u00a0mikrof\u00f3n nahr\u00e1vaj\u00fa", "$1 \u2013 Prehr\u00e1va sa zvuk"}},
      {"lt", "\u201e$1\u201c \u2013 \u201eChromium\u201c", "\u201e$1\u201c (Inkognito)",
       {"\u201e$1\u201c \u2013 garso \u012fra\u0161o paleidimas", "$1 \u2013 tinklo klaida"}},
      {"ar", "$1 - Chromium", "$1 (\u0627\u0644\u062a\u0635\u0641\u062d \u0627\u0644\u0645\u062a\u062e\u0641\u064a)",
       {"\u202b$1 - \u064a\u062a\u0645 \u0627\u0644\u062a\u0633\u062c\u064a\u0644 \u0645\u0646 "
        "\u0627\u0644\u0645\u064a\u0643\u0631\u0648\u0641\u0648\u0646.",
        "$1 - \u062a\u0634\u063a\u064a\u0644 \u0627\u0644\u0635\u0648\u062a"}},
      {"ur", "\u200e$1 - Chromium", "$1 (\u067e\u0648\u0634\u06cc\u062f\u06af\u06cc)",
       {"$1 - \u0622\u0688\u06cc\u0648 \u0686\u0644\u0627 \u0631\u06c1\u06cc \u06c1\u06d2"}},
      {"ja", "$1 - Chromium", "$1\uff08\u30b7\u30fc\u30af\u30ec\u30c3\u30c8 \u30e2\u30fc\u30c9\uff09",
       {"$1 - \u30aa\u30fc\u30c7\u30a3\u30aa\u518d\u751f\u4e2d\u3067\u3059"}},
  };
  const auto put = [](std::string format, const std::string& what) {
    format.replace(format.find("$1"), 2, what);
    return format;
  };
  // Pages whose titles hold the marks a browser joins with.
  const std::string pages[] = {"Weekly plan", "Q3 - Numbers", "Budget: 2027", "(3) Inbox"};
  for (const Language& l : languages) {
    for (const std::string& page : pages) {
      // An incognito window's name has the mark; its screen title may not.
      for (const bool incognito : {false, true}) {
        const auto window = [&](const std::string& tab) {
          const std::string title = put(l.window, tab);
          return incognito ? put(l.incognito, title) : title;
        };
        const std::string shown = window(page);
        EXPECT_TRUE(sites::may_be(shown, shown));
        if (incognito) {
          EXPECT_TRUE(sites::may_be(shown, put(l.window, page))) << l.name << ": " << shown;
        }
        for (const std::string& doing : l.doing) {
          const std::string accessible = window(put(doing, page));
          if (incognito) {
            EXPECT_TRUE(sites::may_be(accessible, put(l.window, page))) << l.name << ": " << accessible;
          }
          EXPECT_TRUE(sites::may_be(accessible, shown)) << l.name << ": " << accessible << " for " << shown;
          EXPECT_FALSE(sites::may_be(shown, accessible)) << l.name << ": the other way round";
          // Another page's window doing the same.
          EXPECT_FALSE(sites::may_be(window(put(doing, "Weekly")), window("Weekly plan"))) << l.name;
          EXPECT_FALSE(sites::may_be(window(put(doing, "Old " + page)), shown)) << l.name;
        }
      }
    }
  }

  struct Case {
    std::optional<std::string> accessible;
    std::optional<std::string> shown;
    bool may;
  } cases[] = {
      {"Audio page - Audio playing - Firefox", "Audio page - Chromium", false},  // another ending
      {"Audio page -  - Chromium", "Audio page - Chromium", false},              // no words between
      {"Weekly plan - Chromium", "Weekly - Chromium", false},                    // another page
      {"Weekly - Chromium", "Weekly plan - Chromium", false},
      {"(1) Budget - Chromium", "Budget - Chromium", false},  // the title changed: no telling
      {"Picture in picture - Audio playing", "Picture in picture", true},  // said after the title
      {"Pictures - Audio playing", "Picture", false},                      // a longer word
      {"Q3 - Numbers - draft - Chromium", "Q3 - Numbers - Chromium", true},  // a page whose title goes on may be it
      {std::nullopt, std::nullopt, true},
      {"", std::nullopt, false},
      {std::nullopt, "News - Chromium", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sites::may_be(c.accessible, c.shown), c.may)
        << c.accessible.value_or("(none)") << " for " << c.shown.value_or("(none)");
  }
}

// Which accessible window each screen window may be: a pair of one name
// that no other window shares is one window; every other screen window is
// read by the accessible windows its title may be, by their names now or a
// moment ago, and those that may be no screen window, and is known only
// with enough windows of its own: never by other windows' pages alone.
TEST(Sites, EachScreenWindowIsPairedWithTheAccessibleWindowsThatMayBeIt) {
  using Titles = std::vector<std::optional<std::string>>;
  using Candidates = std::vector<std::vector<std::size_t>>;
  struct Case {
    const char* what;
    Titles shown;
    Titles accessible;
    Candidates candidates;
    std::vector<bool> unsure;
    std::vector<std::vector<std::string>> before = {};  // the accessible windows' names a moment ago
    std::vector<bool> floating = {};                    // none unless said
    bool unnamed = false;                               // a window's name didn't come
  } cases[] = {
      {"one name each", {"Notes - Chromium", "Mail - Chromium"}, {"Mail - Chromium", "Notes - Chromium"},
       {{1}, {0}}, {false, false}},
      {"a window off screen beside its twin changes nothing", {"Notes - Chromium"},
       {"Notes - Chromium", "Bank - Chromium"}, {{0}}, {false}},
      {"a name that may be the title is read with the twin", {"Notes - Chromium"},
       {"Notes - Chromium", "Notes \u2013 Audio playing - Chromium"}, {{0, 1}}, {false}},
      {"two windows of one title, one playing sound", {"Notes - Chromium", "Notes - Chromium"},
       {"Notes \u2013 Audio playing - Chromium", "Notes - Chromium"}, {{0, 1}, {0, 1}}, {false, false}},
      {"two windows of one title, one of them on the bus", {"Notes - Chromium", "Notes - Chromium"},
       {"Notes - Chromium"}, {{0}, {0}}, {true, true}},
      {"renamed first, beside a window its title may be: judged with it, known once its old name is",
       {"Budget - Q3 - Chromium", "Budget - Q3 - draft - Chromium"},
       {"(1) Budget - Q3 - Chromium", "Budget - Q3 - draft - Chromium"}, {{0, 1}, {1}}, {true, false}},
      {"the same, its name a moment ago known", {"Budget - Q3 - Chromium", "Budget - Q3 - draft - Chromium"},
       {"(1) Budget - Q3 - Chromium", "Budget - Q3 - draft - Chromium"}, {{0, 1}, {1}}, {false, false},
       {{"Budget - Q3 - Chromium"}, {}}},
      {"not on the bus yet, beside a window its title may be", {"Budget - Q3 - Chromium", "Budget - Q3 - draft - Chromium"},
       {"Budget - Q3 - draft - Chromium"}, {{0}, {0}}, {true, false}},
      {"renamed first, alone", {"Budget - Chromium"}, {"(1) Budget - Chromium"}, {{0}}, {true}},
      {"renamed first, alone, its name a moment ago known", {"Budget - Chromium"}, {"(1) Budget - Chromium"}, {{0}},
       {false}, {{"Budget - Chromium"}}},
      {"renamed first, beside a window off screen", {"Budget - Chromium"}, {"(1) Budget - Chromium", "Mail - Chromium"},
       {{0, 1}}, {false}, {{"Budget - Chromium"}, {}}},
      {"not on the bus yet, beside a window off screen", {"Bank - Chromium"}, {"Mail - Chromium"}, {{0}}, {true}},
      {"a nameless window (a bubble of the browser's) is none that changed its name", {"Budget - Chromium"},
       {"(1) Budget - Chromium", std::nullopt}, {{0}}, {false}, {{"Budget - Chromium"}, {}}},
      {"a window whose name didn't come may be any unpaired one", {"Notes - Chromium", "Mail - Chromium"},
       {"Notes - Chromium"}, {{0}, {}}, {false, true}, {}, {}, true},
      {"every accessible window paired elsewhere", {"Notes - Chromium", "Weather - Chromium"}, {"Notes - Chromium"},
       {{0}, {}}, {false, true}},
      {"no title on either side", {std::nullopt}, {std::nullopt}, {{0}}, {false}},
      // A float may show a tab put away in any window: a window renamed
      // first isn't taken for it.
      {"a float, and a window that may be none on screen", {"Notes - Chromium", "Picture in picture"},
       {"Notes - Chromium", "Bank - Chromium"}, {{0}, {}}, {false, true}, {}, {false, true}},
      {"a float on the bus", {"Picture in picture"}, {"Picture in picture"}, {{0}}, {false}, {}, {true}},
  };
  for (const Case& c : cases) {
    std::vector<sites::OnScreen> screen;
    for (std::size_t i = 0; i < c.shown.size(); ++i) screen.push_back({c.shown[i], i < c.floating.size() && c.floating[i]});
    const sites::Pairing p = sites::pair_windows(screen, c.accessible, c.unnamed, c.before);
    EXPECT_EQ(p.candidates, c.candidates) << c.what;
    EXPECT_EQ(p.unsure, c.unsure) << c.what;
  }
}

// A browser renames a window on the bus a moment before its title on
// screen follows: a name the window had lately still pairs it with a
// screen window of that title, for RENAMED_NS; then a window of that title
// isn't known.
TEST_F(SitesTest, ANameAWindowHadAMomentAgoStillPairsIt) {
  make_field(*window, "https://news.example/");
  const auto look = [&](const std::string& title) {
    Sites::Look looking(sites);
    looking.on_screen(BROWSER, titled({title}));
    return sites.window_site(BROWSER, title);
  };
  ASSERT_EQ(look("News - Browser"), shows("news.example"));
  window->set("AXTitle", std::string("(1) News - Browser"));
  sys.advance_ms(Sites::RENAMED_NS / 1'000'000 / 2);
  EXPECT_EQ(look("News - Browser"), shows("news.example")) << "the screen's title follows late";
  EXPECT_EQ(look("(1) News - Browser"), shows("news.example"));
  sys.advance_ms(Sites::RENAMED_NS / 1'000'000);
  EXPECT_EQ(look("News - Browser"), std::unexpected(Sites::Unread::NoWindow)) << "too long ago";
}

// Two windows of one title, one of them in a state its accessible name
// tells: the screen's window may be either, so both sites count.
TEST_F(SitesTest, TwoWindowsOfOneTitleCountBothWhateverTheirTabsDo) {
  make_field(*window, "https://news.example/");
  make_field(*sys.ax_app(BROWSER)->window("News - Audio playing - Browser"), "https://bank.example/");
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("news.example", {"bank.example"}));
}

// Why no window of a title is read: the bus not answering (whether the
// browser or the window is there isn't known), the browser not on the bus,
// or none of its windows the one.
TEST_F(SitesTest, AWindowNotReadIsToldByWhatHappened) {
  make_field(*window);
  struct Case {
    const char* what;
    std::function<void(FakeMacSystem&)> make;
    Pid pid;
    const char* title;
    Sites::Unread why;
  } cases[] = {
      {"the bus doesn't answer", [](FakeMacSystem& s) { s.ax_unanswered = true; }, BROWSER, "News - Browser",
       Sites::Unread::NoBus},
      {"the browser's windows don't come in time", [](FakeMacSystem& s) { s.ax_late.insert("AXWindows"); }, BROWSER,
       "News - Browser", Sites::Unread::NoBus},
      {"a window's name doesn't come in time", [](FakeMacSystem& s) { s.ax_late.insert("AXTitle"); }, BROWSER,
       "News - Browser", Sites::Unread::NoBus},
      {"the browser isn't on the bus", [](FakeMacSystem&) {}, BROWSER + 1, "News - Browser", Sites::Unread::OffBus},
      {"no window of that title", [](FakeMacSystem&) {}, BROWSER, "Mail - Browser", Sites::Unread::NoWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(sys);
    Sites fresh(sys);
    Sites::Look look(fresh);
    look.on_screen(c.pid, titled({"News - Browser", "Mail - Browser"}));
    EXPECT_EQ(fresh.window_site(c.pid, std::string(c.title)), std::unexpected(c.why));
    sys.ax_unanswered = false;
    sys.ax_late.clear();
  }
  EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("example.com")) << "all answered";
}

TEST_F(SitesTest, ASwitchThatDoesNotAnswerLeavesNoSiteKnownAsNone) {
  make_field(*window, "https://bank.example/");
  sys.unreadable.insert(Permission::Accessibility);
  const std::string log = logged([&] {
    // A browser that answers is read as if the switch were on.
    EXPECT_EQ(sites.window_site(BROWSER, "News - Browser"), shows("bank.example"));
    EXPECT_EQ(sites.site(BROWSER), "bank.example");
    // One that shows nothing may be so because the switch went off: not known.
    EXPECT_EQ(sites.window_site(BROWSER + 1, "News - Browser"), std::unexpected(Sites::Unread::NoSwitch));
    Sites::Look look(sites);
    look.on_screen(BROWSER, titled({"News - Browser", "Weather - Browser"}));
    EXPECT_EQ(sites.window_site(BROWSER, "Weather - Browser"), std::unexpected(Sites::Unread::NoSwitch));
  });
  EXPECT_TRUE(sys.requested.empty()) << "nobody is asked for what may be allowed";
  EXPECT_EQ(log.find("Accessibility isn't allowed"), std::string::npos) << log;
}

TEST_F(SitesTest, TheFrontBrowserGivesItsSiteAndOtherProgramsAreNotAsked) {
  make_field(*window);
  sys.add_process(BROWSER, "/Applications/Safari.app/Contents/MacOS/Safari");
  sys.add_app(BROWSER, RunningApp{"com.apple.Safari", "Safari", "Safari", std::nullopt});
  sys.add_process(20, "/Applications/Notes.app/Contents/MacOS/Notes");
  sys.add_app(20, RunningApp{"com.apple.Notes", "Notes", "Notes", std::nullopt});
  sys.ax_app(20)->set("AXFocusedWindow", AxElement(window));  // would give a site if asked
  FrontApps front(sys);

  sys.front = BROWSER;
  EXPECT_EQ(front.foreground(), (tracker_core::platform::Foreground{"Safari", "example.com", false}));
  EXPECT_EQ(front.last_front(), (FrontApps::FrontReading{BROWSER, "example.com"}));

  sys.front = 20;
  sys.clear_journal();
  EXPECT_EQ(front.foreground(), (tracker_core::platform::Foreground{"Notes", std::nullopt, false}));
  EXPECT_EQ(front.last_front(), (FrontApps::FrontReading{20, std::nullopt}));
  for (const std::string& call : sys.journal()) EXPECT_NE(call, "ax_application");
}

}  // namespace
}  // namespace tracker_macos::mac_impl
