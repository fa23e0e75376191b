#include "apps/desktop/app/base64/base64.h"

#include <gtest/gtest.h>

namespace quorvane_lib::base64 {
namespace {

TEST(Base64, DecodesOnlyTheStrictStandardForm) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  } const cases[] = {
      {"", Bytes{}},
      {"YWJj", Bytes{'a', 'b', 'c'}},
      {"YWI=", Bytes{'a', 'b'}},
      {"YQ==", Bytes{'a'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"YQ", std::nullopt},         // padding left out
      {"YWI", std::nullopt},
      {"YQ=", std::nullopt},        // padding cut short
      {"YQ===", std::nullopt},
      {"YR==", std::nullopt},       // unused bits set: a second text for "a"
      {"YWJ=", std::nullopt},
      {"-_-_", std::nullopt},       // the URL alphabet
      {"YW Jj", std::nullopt},      // white space inside
      {"YWJj\n", std::nullopt},
      {"YQ==YWJj", std::nullopt},   // padding in the middle
      {"YW*j", std::nullopt},
      {"====", std::nullopt},
      // Bytes from 0x80 up, which some libsodium versions read as '/'.
      {"YW\x80j", std::nullopt},
      {"+/\xff/", std::nullopt},
      {"\xaf\xaf\xaf\xaf", std::nullopt},
      {"YQ=\xbd", std::nullopt},
      {std::string_view("YW\0j", 4), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesWhatItDecodes) {
  for (const std::string_view bytes : {std::string_view(""), std::string_view("a"), std::string_view("ab"),
                                       std::string_view("abc"), std::string_view("\0\xff\x10", 3)}) {
    const auto back = decode(encode(bytes));
    ASSERT_TRUE(back) << encode(bytes);
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes);
  }
}

}  // namespace
}  // namespace quorvane_lib::base64
