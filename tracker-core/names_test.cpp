#include "tracker-core/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker_core::names {
namespace {

using namespace std::string_literals;

TEST(CleanName, Cases) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string e_acute = "\xC3\xA9";        // two bytes, one unit
  std::string hundred_e;
  for (int i = 0; i < 100; ++i) hundred_e += e_acute;

  struct Case {
    std::string in;
    std::optional<std::string> out;
    const char* why;
  } cases[] = {
      {"  \t\0 \0"s, std::nullopt, "only spaces, tabs and NULs"},
      {"", std::nullopt, "empty"},
      {"Ma\0il"s, "Mail", "NULs removed inside"},
      {"\xC2\xA0\xE3\x80\x80Mail\xEF\xBB\xBF\n", "Mail", "no-break space, ideographic space, BOM, line feed"},
      {"\xC2\x85Mail\xC2\x85", "\xC2\x85Mail\xC2\x85", "U+0085 is not trimmed"},
      {std::string(99, 'a') + emoji, std::string(99, 'a'), "a character above U+FFFF is not split"},
      {std::string(98, 'a') + emoji + "z", std::string(98, 'a') + emoji, "it fits in the last two units"},
      {std::string(99, 'a') + " more", std::string(99, 'a'), "the space left by the cut is trimmed"},
      {std::string(101, 'a'), std::string(100, 'a'), "cut at 100"},
      {hundred_e + e_acute, hundred_e, "counted in units, not bytes"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", "ill-formed UTF-8 becomes U+FFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.why;
}

TEST(CleanName, JsSpaceSet) {
  for (char32_t ch : {U'\t', U'\r', U' ', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
                      U'\u205F', U'\u3000', U'\uFEFF'}) {
    EXPECT_TRUE(is_js_space(ch)) << static_cast<unsigned>(ch);
  }
  for (char32_t ch : {U'\u0085', U'\u200B', U'\u180E', U'a', U'\0'}) EXPECT_FALSE(is_js_space(ch)) << static_cast<unsigned>(ch);
}

}  // namespace
}  // namespace tracker_core::names
