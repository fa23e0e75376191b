#include "tracker-core/reports.h"

#include <gtest/gtest.h>

namespace tracker_core::reports {
namespace {

struct Case {
  std::string in;
  std::optional<std::string> account;
  std::string out;
};

void check(const Case& c) {
  std::optional<std::string_view> account;
  if (c.account) account = *c.account;
  EXPECT_EQ(clean_report_text(c.in, account), c.out) << c.in;
}

TEST(CleanReportText, UserFolders) {
  const Case cases[] = {
      {"/Users/anna/Library/x", {}, "/Users/[user]/Library/x"},
      {"C:\\Users\\anna\\x", {}, "C:\\Users\\[user]\\x"},
      {"at /home/bob: no such file", {}, "at /home/[user]: no such file"},
      {"/HOME/Bob", {}, "/HOME/[user]"},
      {"open \"/home/bob jones\"", {}, "open \"/home/[user] jones\""},
      {"/home/a\tb\rc/x", {}, "/home/[user]/x"},  // tabs and carriage returns stay in the name
      {"/home/a\nb", {}, "/home/[user]\nb"},
      {"(/Users/anna) and '/users/bo'", {}, "(/Users/[user]) and '/users/[user]'"},
      {"ends with /home/", {}, "ends with /home/"},
      {"/home//x", {}, "/home//x"},
      {"/home/users/x", {}, "/home/[user]/x"},
      {"no folders", {}, "no folders"},
  };
  for (const auto& c : cases) check(c);
}

TEST(CleanReportText, UserFoldersWhenLowerCasingChangesLengths) {
  // The Kelvin sign lower-cases to a one-byte "k" and the dotted capital I
  // to three bytes: the total length stays, but positions move. Markers are
  // then found only as written, and the cut never falls inside a character.
  const std::string kelvin = "\xE2\x84\xAA";
  const std::string dotted_i = "\xC4\xB0";
  check({kelvin + "/home/anna" + dotted_i + dotted_i, {}, kelvin + "/home/[user]"});
  check({kelvin + "/HOME/anna" + dotted_i + dotted_i, {}, kelvin + "/HOME/anna" + dotted_i + dotted_i});
  check({kelvin + " /Users/anna/x", {}, kelvin + " /Users/anna/x"});
}

TEST(CleanReportText, EmailAddresses) {
  const Case cases[] = {
      {"from a.b+c@example.com.", {}, "from [email]."},
      {"x@a.b...", {}, "[email]..."},
      {"a@b", {}, "a@b"},
      {"a@.b.c", {}, "a@.b.c"},
      {"@a.b", {}, "@a.b"},
      {"a@b.c@d.e", {}, "[email]@d.e"},
      {"<first_last%x@mail-1.example.org>", {}, "<[email]>"},
      {"caf\xC3\xA9@a.b", {}, "caf\xC3\xA9@a.b"},  // the local part is ASCII only
  };
  for (const auto& c : cases) check(c);
}

TEST(CleanReportText, AccountName) {
  const Case cases[] = {
      {"ANNA and anna", "anna", "[user] and [user]"},
      {"ANNA and anna", " Anna\t", "[user] and [user]"},
      {"al and AL", "al", "al and AL"},  // fewer than 3 characters
      {"aaaa", "aa a", "aaaa"},
      {"aaaaaaa", "aaa", "[user][user]a"},  // left to right, no overlap
      {"\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "[user] [user]"},
      {"nobody", "anna", "nobody"},
  };
  for (const auto& c : cases) check(c);

  // Lower-casing the dotted capital I adds a byte, so only exact matches count.
  const std::string dotted_i = "\xC4\xB0";
  check({dotted_i + " Anna anna", "anna", dotted_i + " Anna [user]"});
  check({dotted_i + " Anna anna", "Anna", dotted_i + " [user] anna"});
}

TEST(CleanReportText, AllPasses) {
  check({"/Users/anna/x: anna.k@corp.example failed for ANNA", "anna",
         "/Users/[user]/x: [email] failed for [user]"});
}

}  // namespace
}  // namespace tracker_core::reports
