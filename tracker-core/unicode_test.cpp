#include "tracker-core/unicode.h"

#include <gtest/gtest.h>

namespace tracker_core::unicode {
namespace {

TEST(Unicode, DecodeIllFormed) {
  struct Case {
    std::string text;
    char32_t ch;
    std::size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF0\x9F\x98", 0xFFFD, 1},      // cut short
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const auto d = decode(c.text, 0);
    EXPECT_EQ(d.ch, c.ch) << c.text;
    EXPECT_EQ(d.len, c.len) << c.text;
  }
}

TEST(Unicode, RepairUtf8) {
  EXPECT_EQ(repair_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(repair_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD") << "an encoded surrogate";
  EXPECT_EQ(repair_utf8("\xC0\xAF"), "\xEF\xBF\xBD") << "an overlong form";
  EXPECT_EQ(repair_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD") << "cut short";
  EXPECT_EQ(repair_utf8("\xEF\xBF\xBD" "\x80\x80" "x"), "\xEF\xBF\xBD\xEF\xBF\xBD" "x")
      << "a real U+FFFD is kept; stray continuation bytes become one";
}

TEST(Unicode, TrimAndClasses) {
  EXPECT_EQ(trim("\xC2\x85 \xE3\x80\x80x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(trim_end(" x \xFF "), " x \xFF");
  // A text ending in an ASCII byte keeps its end unless that is White_Space.
  for (char c = 1; c > 0; ++c) {
    const std::string text = std::string("\xC2\xA0" "a") + c;
    EXPECT_EQ(trim_end(text), is_white_space(static_cast<char32_t>(c)) ? "\xC2\xA0" "a" : text) << int{c};
  }
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim_start(" \xE2\x80\xA8\xC2\x85" "a b "), "a b ");
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a") << "a zero-width space is not White_Space";
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_alphanumeric(U'\u00BD'));  // a number of category No
  EXPECT_TRUE(is_alphanumeric(U'\u2160'));  // a letter number
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U'\u2013'));
}

TEST(Unicode, FirstCharsNeverSplitsOne) {
  EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9!", 3), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(first_chars("ab", 8), "ab");
  EXPECT_EQ(first_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("\xFF\xFF" "a", 2), "\xFF\xFF") << "ill-formed bytes count one each";
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(shortened("\xC3\xA9t\xC3\xA9!", 3), "\xC3\xA9t\xC3\xA9\u2026");
  EXPECT_EQ(shortened("ab", 2), "ab") << "nothing cut, nothing added";
}

TEST(Unicode, Lowering) {
  EXPECT_EQ(lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(lower("I"), "i") << "root rules, never Turkish";
  EXPECT_EQ(lower("\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F"), "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF") << "final sigma";
  EXPECT_EQ(lower_in_place("AB\xC3\x89"), "ab\xC3\xA9");
  EXPECT_EQ(lower_in_place("\xC4\xB0"), std::nullopt) << "one byte longer";
  EXPECT_EQ(lower_in_place("\xE2\x84\xAA\xC4\xB0\xC4\xB0"), std::nullopt) << "same total length, shifted positions";
  EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), 4u);
}

}  // namespace
}  // namespace tracker_core::unicode

TEST(AsciiCase, ChangesAsciiLettersOnly) {
  using tracker_core::unicode::ascii_lower;
  using tracker_core::unicode::equals_ascii_ignoring_case;
  EXPECT_EQ(ascii_lower("HTTPS://Ä.Example"), "https://Ä.example");
  EXPECT_TRUE(equals_ascii_ignoring_case("XN--abc", "xn--ABC"));
  EXPECT_FALSE(equals_ascii_ignoring_case("Ä", "ä"));
  EXPECT_FALSE(equals_ascii_ignoring_case("abc", "abcd"));
}
