#include "tracker-core/agent_logs/agent_logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "tracker-core/clock.h"

namespace tracker_core::agent_logs {
namespace {

TEST(Sign, TextsRoundTrip) {
  EXPECT_EQ(sign_from_text(to_text(Sign::ToolResult)), Sign::ToolResult);
  EXPECT_EQ(to_text(Sign::ToolCall), "tool_call");
}

TEST(LooseNumbers, SecondsOrMillisecondsAndCounts) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
  constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<double> value;
    std::optional<std::int64_t> moment;
    std::uint64_t count;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {0.0, std::nullopt, 0},
      {-1.0, std::nullopt, 0},
      {NOT_A_NUMBER, std::nullopt, 0},
      {INF, std::nullopt, 0},
      {-INF, std::nullopt, 0},
      {1.9, 1900, 1},
      {1700000000.5, 1'700'000'000'500, 1'700'000'000},
      {999999999999.0, 999'999'999'999'000, 999'999'999'999},
      {1e12, 1'000'000'000'000, 1'000'000'000'000},
      {1e300, I64_MAX, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_or_ms(c.value), c.moment) << c.value.value_or(-99);
    EXPECT_EQ(positive_count(c.value), c.count) << c.value.value_or(-99);
  }
}

TEST(Tokens, AddingSaturates) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  Tokens a{MAX - 1, 1, 2, 3, 4, 5};
  a += Tokens{5, 1, 0, 0, 0, MAX};
  EXPECT_EQ(a, (Tokens{MAX, 2, 2, 3, 4, MAX}));
  EXPECT_EQ(a.largest(), MAX);
  EXPECT_TRUE(Tokens{}.is_zero());

  Usage u;
  u.tokens.cache_read = USAGE_COUNT_MAX;
  EXPECT_TRUE(u.plausible());
  u.tokens.reasoning = USAGE_COUNT_MAX + 1;
  EXPECT_FALSE(u.plausible());
}

Note note(bool has_text, bool interrupted, bool command_output, bool injected, bool tagged, bool limit) {
  return Note{has_text, interrupted, command_output, injected, tagged, limit};
}

TEST(NoteOf, Classifies) {
  const std::string pad109(109, 'x');
  const std::string pad106(106, 'x');
  struct Case {
    std::string text;
    Note want;
    const char* why;
  } cases[] = {
      {"", Note{}, "empty"},
      {" \t\n\xE2\x80\x83\xE3\x80\x80", Note{}, "only white space, Unicode included"},
      {"   [Request interrupted by user for tool use]", note(true, true, false, false, false, false), "interrupted"},
      {"[request interrupted by user", note(true, false, false, false, false, false), "prefixes are case-sensitive"},
      {"<local-command-stdout>ok</local-command-stdout>", note(true, false, true, false, true, false), "command"},
      {"<bash-stderr>x", note(true, false, true, false, true, false), "bash stderr"},
      {"<system-reminder>a</system-reminder>\n  <system-reminder>b</system-reminder>  ",
       note(true, false, false, true, true, false), "two reminder blocks"},
      {"<system-reminder>a</system-reminder> then text", note(true, false, false, false, true, false),
       "text after the last block"},
      {"<system-reminder>a</system-reminder><system-reminder>b", note(true, false, false, false, true, false),
       "last block unclosed"},
      {"<system-reminder>a</system-reminder>x<system-reminder>b</system-reminder>",
       note(true, false, false, false, true, false), "text between blocks"},
      {"<cross-session-message from=\"a\">hi", note(true, false, false, true, true, false), "attributes"},
      {"<session_context id=1>", note(true, false, false, false, true, false), "needs the closing bracket"},
      {"<session_context>x", note(true, false, false, true, true, false), "session context"},
      {"Stop hook feedback: no", note(true, false, false, true, false, false), "not a tag but injected"},
      {"\xC2\xA0<task-notification>", note(true, false, false, true, true, false), "after a no-break space"},
      {"You've HIT YOUR LIMIT for today", note(true, false, false, false, false, true), "limit in capitals"},
      {pad106 + "hit your limit", note(true, false, false, false, false, true), "ends at character 120"},
      {pad109 + "hit your limit", note(true, false, false, false, false, false), "starts at character 110"},
      {"  " + pad106 + "Usage Limit", note(true, false, false, false, false, true), "counted after white space"},
      {std::string(110, 'x') + "limit reached", note(true, false, false, false, false, false), "past 120"},
      {"\xC3\xA9" + std::string(105, 'x') + "hit your limit", note(true, false, false, false, false, true),
       "characters, not bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Note::of(c.text), c.want) << c.why;
}

TEST(NoteOf, BrokenUtf8StaysInBounds) {
  const std::string junk(2000, '\x80');
  EXPECT_TRUE(Note::of(junk + "hit your limit").has_text);
}

TEST(NumCount, ClampsInsteadOfOverflowing) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<double> value;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {12.9, 12},
      {-5, 0},
      {1e30, MAX},
      {18446744073709551616.0, MAX},
      {std::numeric_limits<double>::infinity(), MAX},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Num{c.value}.count(), c.want) << c.value.value_or(-1);
}

TEST(TextChecks, IdOf) {
  const std::string hundred(100, 'a');
  EXPECT_EQ(id_of(hundred), hundred);
  EXPECT_EQ(id_of(hundred + "a"), std::nullopt);
  EXPECT_EQ(id_of(""), std::nullopt);
  EXPECT_EQ(id_of("msg_01:req-2.x"), "msg_01:req-2.x");
  EXPECT_EQ(id_of("msg 01"), std::nullopt);
  EXPECT_EQ(id_of("msg\xC3\xA9"), std::nullopt);
  EXPECT_EQ(id_of("a/b"), std::nullopt);
}

TEST(TextChecks, ModelId) {
  const std::string eighty(80, 'm');
  EXPECT_EQ(model_id(eighty), eighty);
  EXPECT_EQ(model_id(eighty + "m"), std::nullopt);
  EXPECT_EQ(model_id("openrouter/anthropic/claude@v1:2.5_x"), "openrouter/anthropic/claude@v1:2.5_x");
  EXPECT_EQ(model_id("gpt 5"), std::nullopt);
  EXPECT_EQ(model_id("<synthetic>"), std::nullopt);
  EXPECT_EQ(first_model_id("bad model", std::nullopt, "good"), "good");
  EXPECT_EQ(first_model_id("a", "b"), "a");
  EXPECT_EQ(first_model_id(std::nullopt), std::nullopt);
}

TEST(TextChecks, FastModel) {
  EXPECT_EQ(fast_model("m1", true), "m1-fast");
  EXPECT_EQ(fast_model("m1", false), "m1");
  EXPECT_EQ(fast_model("m1-fast", true), "m1-fast");
  EXPECT_EQ(fast_model(std::nullopt, true), std::nullopt);
  const std::string m78(78, 'm');
  EXPECT_EQ(fast_model(m78, true), m78) << "the 83-byte result is refused";
  const std::string m75(75, 'm');
  EXPECT_EQ(fast_model(m75, true), m75 + "-fast") << "80 bytes is still an id";
}

TEST(TextChecks, TimeOf) {
  const auto z = time_of("2025-06-01T10:20:30.456Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, 1748773230456);
  EXPECT_EQ(time_of("2025-06-01T10:20:30.456+00:00"), z);
  EXPECT_EQ(time_of("2025-06-01T10:20:30.456+01:00"), std::nullopt);
  EXPECT_EQ(time_of("+00:00"), std::nullopt);
  EXPECT_EQ(time_of(""), std::nullopt);
}

// The common shape is read by a shortcut: it must agree with the full parser
// on every text of that length, valid or not.
TEST(TextChecks, TimeOfAgreesWithTheFullParser) {
  const std::string_view cases[] = {
      "2025-06-01T10:20:30.456Z", "2025-06-01T10:20:30Z",     "1970-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z",
      "0000-01-01T00:00:00.000Z", "0000-02-29T12:00:00Z",     "0000-03-01T00:00:00Z",     "9999-12-31T23:59:60.999Z",
      "2024-02-29T00:00:00.000Z", "2023-02-31T00:00:00.000Z", "2100-03-01T00:00:00.001Z", "1600-02-28T23:00:00Z",
      "2025-13-01T00:00:00.000Z", "2025-00-01T00:00:00.000Z", "2025-06-00T00:00:00.000Z", "2025-06-32T00:00:00.000Z",
      "2025-06-01T24:00:00.000Z", "2025-06-01T10:60:00.000Z", "2025-06-01T10:20:61.000Z", "2025-06-01 10:20:30.456Z",
      "2025-06-01T10:20:30,456Z", "2025/06/01T10:20:30.456Z", "2025-06-01T10:20:3a.456Z", "+025-06-01T10:20:30.456Z",
      "2025-06-01T10:20:30.45xZ", "2025-06-01T10:20:30.4567", "2025-06-01T10:20:30.45Z",  "2025-06-01T10:20:30.4567Z",
      "-025-06-01T10:20:30Z",     "2025-06-01T10:20:30.Z",    "2025-06-01T10:20:30.456z", "20250-06-01T10:20:30Z",
  };
  for (const std::string_view text : cases) {
    EXPECT_EQ(time_of(text), parse_iso_utc(text)) << text;
    const std::string stem(text.substr(0, text.size() - 1));
    EXPECT_EQ(time_of(stem + "+00:00"), parse_iso_utc(stem + "Z")) << stem;
  }
  // Every day of a few years around the leap-year rules.
  for (const int year : {1, 399, 400, 1900, 1970, 2000, 2024, 2025, 9999})
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 31; ++day) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, day % 24,
                      (day * 7) % 60, (day * 13) % 61, day * 31);
        ASSERT_EQ(time_of(text), parse_iso_utc(text)) << text;
      }
}

}  // namespace
}  // namespace tracker_core::agent_logs
