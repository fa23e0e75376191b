#include "tracker-macos/hidden.h"

#include <gtest/gtest.h>

namespace tracker_macos::hidden {
namespace {

TEST(HiddenAs, TheFirstRuleThatAppliesNamesTheWindow) {
  const tracker_core::PrivateNames names{{"secret notes", "bank"}, {"mail.example.com", "bank.test"}};
  struct Case {
    Window window;
    std::optional<std::string> hidden;
    const char* what;
  } cases[] = {
      {{{}, {}, "Notification Center", 0, true, false}, "Notifications", "banners"},
      {{{}, {}, "Notification Center", 25, true, false}, "Notifications", "banners on any layer"},
      {{{}, {}, "Secret Notes", 0, false, false}, "Secret Notes", "a private program"},
      {{{}, {}, "Secret Notes", 3, false, false}, "Secret Notes", "a private program's panel"},
      {{{}, {}, "Secret Notes", 25, false, false}, std::nullopt, "a private program's status item"},
      {{{}, "Bank statement", "Editor", 0, false, false}, std::nullopt, "titles count only in browsers"},
      {{"mail.example.com", {}, "Safari", 0, false, true}, "mail.example.com", "a private site"},
      {{"eu.bank.test", {}, "Safari", 0, false, true}, "eu.bank.test", "under a private domain"},
      {{"news.test", "Bank statement", "Safari", 0, false, true}, std::nullopt, "a known site: the title is not read"},
      {{{}, "Bank statement - Safari", "Safari", 0, false, true}, "A private page in Safari", "a private title"},
      {{{}, "Banking tips", "Safari", 0, false, true}, std::nullopt, "not the word"},
      {{{}, {}, "Safari", 0, false, true}, std::nullopt, "no title"},
      {{{}, "Bank statement", "Safari", 8, false, true}, std::nullopt, "a browser's panel"},
      {{"mail.example.com", {}, "Safari", 25, false, true}, std::nullopt, "a browser's status item"},
      {{"mail.example.com", "News", "Safari", 0, false, true, true}, "mail.example.com", "a private site behind"},
      {{"news.test", "Bank statement", "Safari", 0, false, true, true}, "A private page in Safari",
       "behind, a private title on an open site"},
      {{"news.test", "Weather", "Safari", 0, false, true, true}, std::nullopt, "behind, all open"},
      {{"news.test", {}, "Safari", 0, false, true, false, {"weather.test", "eu.bank.test"}}, "eu.bank.test",
       "a private site left a moment ago"},
      {{"mail.example.com", {}, "Safari", 0, false, true, false, {"bank.test"}}, "mail.example.com",
       "the site shown first"},
      {{"news.test", {}, "Safari", 0, false, true, false, {"weather.test"}}, std::nullopt, "an open site left"},
      // A floating window (picture in picture) by its own page, when it can be read.
      {{"mail.example.com", "Picture in picture", "Safari", 3, false, true, true}, "mail.example.com",
       "floating, a private site"},
      {{"news.test", "Picture in picture", "Safari", 3, false, true, true}, std::nullopt, "floating, an open site"},
      {{{}, "Picture in picture", "Safari", 3, false, true, true, {}, true}, "Safari",
       "floating, its page unread: any of the browser's"},
      {{{}, "Bank statement", "Safari", 0, false, true, true, {}, true}, "A private page in Safari",
       "an ordinary window unread: its title judged"},
      {{{}, "News", "Safari", 0, false, true, true, {}, true}, std::nullopt, "an ordinary window unread, open title"},
      {{{}, "Picture in picture", "Secret Notes", 3, false, false, true, {}, true}, "Secret Notes",
       "a private program's floating window"},
      {{{}, "Picture in picture", "Editor", 3, false, false, true, {}, true}, std::nullopt,
       "another program's floating window"},
  };
  for (const Case& c : cases) EXPECT_EQ(hidden_as(c.window, names), c.hidden) << c.what;
}

TEST(HiddenAs, AFloatingWindowWhosePageIsUnreadIsShownWhereNoPageCanBePrivate) {
  const Window floating{{}, "Picture in picture", "Safari", 3, false, true, true, {}, true};
  EXPECT_EQ(hidden_as(floating, tracker_core::PrivateNames{}), std::nullopt);
  EXPECT_EQ(hidden_as(floating, tracker_core::PrivateNames{{"secret notes"}, {}}), "Safari") << "a title may be";
  EXPECT_EQ(hidden_as(floating, tracker_core::PrivateNames{{}, {"bank.test"}}), "Safari") << "a site may be";
}

TEST(SiteCounts, OnlyForTheBrowsersOrdinaryAndFloatingWindowsNoOtherRuleHides) {
  const tracker_core::PrivateNames names{{"secret browser"}, {"bank.test"}};
  struct Case {
    Window window;
    bool counts;
    const char* what;
  } cases[] = {
      {{{}, {}, "Safari", 0, false, true}, true, "a browser window"},
      {{{}, {}, "Safari", 0, false, true, true}, true, "one behind"},
      {{{}, {}, "Safari", 3, false, true}, true, "a browser's floating window: it shows one of its pages"},
      {{{}, {}, "Safari", 8, false, true}, false, "a browser's panel"},
      {{{}, {}, "Safari", 20, false, true}, false, "a browser's dock"},
      {{{}, {}, "Editor", 0, false, false}, false, "no browser"},
      {{{}, {}, "Secret Browser", 0, false, true}, false, "a private program: hidden whatever it shows"},
      {{{}, {}, "Safari", 0, true, true}, false, "banners"},
  };
  for (const Case& c : cases) EXPECT_EQ(site_counts(c.window, names), c.counts) << c.what;
}

}  // namespace
}  // namespace tracker_macos::hidden
