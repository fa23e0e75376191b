#include "tracker-core/agent_logs/line_record.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker_core::agent_logs {
namespace {

struct Usage2 {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
};

constexpr auto USAGE_KEYS = positional_keys("input", alias("output", "out"));

template <LineValue V>
bool read_value(V v, Usage2& u) {
  return read_record(v, USAGE_KEYS, u.input, u.output);
}

struct Entry {
  Kind type;
  std::optional<std::string_view> request_id;
  bool side = false;
  std::optional<bool> meta;
  std::optional<std::int64_t> offset;
  std::optional<Usage2> usage;
  std::vector<Usage2> parts;
  Num num;
  Note note;
  LooseNote loose;
  Present denial;
};

constexpr auto ENTRY_KEYS = keys("type", alias("requestId", "request_id"), "isSidechain", "isMeta", "offset", "usage",
                                 "parts", "num", "note", "loose", "denial");

template <LineValue V>
bool read_value(V v, Entry& e) {
  return read_record(v, ENTRY_KEYS, e.type, e.request_id, e.side, e.meta, e.offset, e.usage, e.parts, e.num, e.note,
                     e.loose, e.denial);
}

template <LineValue V>
std::optional<Entry> entry_of(std::optional<V> v) {
  Entry e;
  if (!v || !read_value(*v, e)) return std::nullopt;
  return e;
}

// The line parsed whole, or scanned (as the log readers read lines).
std::optional<Entry> read_line(std::string_view line) { return entry_of(line_parser().parse(line)); }
std::optional<Entry> scan_line(std::string_view line) { return entry_of(line_parser().scan(line)); }

// Keys are looked up by bucket: every name and alias is found at its place,
// in a table whose keys crowd the same buckets too, and a key only close to
// one is not.
TEST(LineRecord, KeyTablesFindEachNameAndNothingElse) {
  constexpr auto table = keys("type", alias("requestId", "request_id"), "input_tokens", "output_tokens", "a1z", "a2z",
                              "a3z", "b1z", "a", "", "ab", alias("x", "y"));
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    for (const std::string_view name : {table.names[i].name, table.names[i].alias}) {
      if (name.empty() && i != 9) continue;
      EXPECT_EQ(table.slot_of(name), static_cast<int>(i)) << name;
      EXPECT_EQ(table.slot_of(std::string(name) + "s"), -1) << name;
      EXPECT_EQ(table.slot_of("_" + std::string(name)), -1) << name;
      if (name.size() > 1) {
        EXPECT_EQ(table.slot_of(name.substr(1)), -1) << name;
      }
    }
  }
  EXPECT_EQ(table.slot_of("a4z"), -1);
  EXPECT_EQ(table.slot_of("Type"), -1);
  static_assert(keys("p", "q").slot_of("q") == 1);
}

TEST(LineRecord, ReadsKnownKeysAndSkipsTheRest) {
  auto e = read_line(
      R"({"type":"assistant","unknown":{"deep":[1,2,{"x":1.5e300}],"s":"\u00e9"},"request_id":"req_1",)"
      R"("isSidechain":true,"usage":{"input":10,"out":18446744073709551615},"parts":[[1,2],{"input":3}],)"
      R"("denial":false,"offset":-9223372036854775808}  )");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->type.is("assistant"));
  EXPECT_EQ(e->request_id, "req_1");
  EXPECT_TRUE(e->side);
  EXPECT_EQ(e->meta, std::nullopt);
  EXPECT_EQ(e->offset, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(e->usage);
  EXPECT_EQ(e->usage->input, 10u);
  EXPECT_EQ(e->usage->output, std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(e->parts.size(), 2u) << "positional form and object form";
  EXPECT_EQ(e->parts[0].output, 2u);
  EXPECT_EQ(e->parts[1].input, 3u);
  EXPECT_TRUE(e->denial.value) << "present and not null";
}

TEST(LineRecord, NullLeavesFieldsEmpty) {
  auto e = read_line(R"({"type":null,"requestId":null,"isMeta":null,"usage":null,"parts":null,"note":null,)"
                     R"("denial":null})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->type.text);
  EXPECT_FALSE(e->request_id);
  EXPECT_FALSE(e->meta);
  EXPECT_FALSE(e->usage);
  EXPECT_TRUE(e->parts.empty());
  EXPECT_TRUE(e->note.is_empty());
  EXPECT_FALSE(e->denial.value);
}

TEST(LineRecord, Strictness) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {R"({"type":"a","type":"b"})", "a known key twice"},
      {R"({"requestId":"a","request_id":"b"})", "both names of an alias pair"},
      {R"({"usage":{"output":1,"out":2}})", "an alias pair in a nested record"},
      {R"({"type":"a"} x)", "trailing bytes"},
      {R"({"type":"a"}{})", "a second value"},
      {R"({"type":"a")", "cut short"},
      {R"({"usage":{"input":-1}})", "negative count"},
      {R"({"usage":{"input":1.0}})", "count with a fraction"},
      {R"({"usage":{"input":1e3}})", "count with an exponent"},
      {R"({"usage":{"input":"7"}})", "count as text"},
      {R"({"usage":{"input":18446744073709551616}})", "count past 2^64 - 1"},
      {R"({"offset":9223372036854775808})", "signed past 2^63 - 1"},
      {R"({"unknown":tru})", "invalid JSON where unused"},
      {R"({"isSidechain":null})", "a boolean written as null"},
      {R"({"isSidechain":1})", "a number as a boolean"},
      {R"({"isMeta":"true"})", "text as a boolean"},
      {R"({"type":7})", "Kind of a number"},
      {R"({"type":["a"]})", "Kind of a list"},
      {R"({"requestId":1})", "text of a number"},
      {R"({"note":{}})", "Note of an object"},
      {R"({"note":false})", "Note of a boolean"},
      {R"({"usage":"x"})", "record of a text"},
      {R"({"usage":[1,-1]})", "positional item of the wrong type"},
      {R"({"parts":{}})", "list of an object"},
      {R"({"parts":[1]})", "list item of the wrong type"},
      {R"({"parts":[null]})", "list item null"},
      {R"(["assistant"])", "a record without positional form"},
      {R"("text")", "not an object"},
      {"{\"type\":\"\xFF\"}", "invalid UTF-8"},
      {"", "empty"},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_line(c.line)) << c.why;
  // The same parser reads a good line after failures.
  EXPECT_TRUE(read_line(R"({"usage":{"input":0}})"));
}

// A number too large for 64 bits and for a double is valid JSON: a scanned
// line (every log line) fails only when a whole-number field reads it; a
// loose number takes the nearest double. A line parsed whole still fails, as
// simdjson's DOM refuses such numbers.
TEST(LineRecord, NumbersTooLargeForAnyFieldFailOnlyTheFieldsThatReadThem) {
  const std::string digits23 = "12345678901234567890123";
  struct Case {
    std::string line;
    bool scanned;  // readable when scanned
  };
  const Case cases[] = {
      {R"({"type":"a","unknown":18446744073709551616})", true},
      {R"({"type":"a","unknown":1e400})", true},
      {R"({"type":"a","unknown":-1E+400})", true},
      {R"({"type":"a","unknown":-9223372036854775809})", true},
      {R"({"type":"a","unknown":[1,{"x":)" + digits23 + R"(.5e300}]})", true},
      {R"({"type":"a","unknown":)" + digits23 + "}", true},
      {R"({"type":"a","denial":1e400,"loose":1e400})", true},
      {R"({"type":"a","usage":{"input":18446744073709551616}})", false},
      {R"({"type":"a","usage":{"input":1e400}})", false},
      {R"({"type":"a","usage":{"output":)" + digits23 + "}}", false},
      {R"({"type":"a","offset":-9223372036854775809})", false},
      {R"({"type":"a","parts":[[1,1e400]]})", false},
      {R"({"type":"a","note":1e400})", false},
      {R"({"type":"a","usage":1e400})", false},
      // Still not JSON, however large.
      {R"({"type":"a","unknown":1e400x})", false},
      {R"({"type":"a","unknown":0)" + digits23 + "}", false},
      {R"({"type":"a","unknown":)" + digits23 + ".}", false},
      {R"({"type":"a","unknown":)" + digits23 + "e}", false},
      {R"({"type":"a","unknown":-})", false},
  };
  for (const Case& c : cases) {
    const auto scanned = scan_line(c.line);
    EXPECT_EQ(scanned.has_value(), c.scanned) << c.line;
    if (scanned) {
      EXPECT_TRUE(scanned->type.is("a")) << c.line;
    }
    EXPECT_FALSE(read_line(c.line)) << c.line;
  }
  EXPECT_TRUE(scan_line(R"({"type":"a","denial":1e400})")->denial.value);

  const struct {
    std::string json;
    double want;
  } numbers[] = {
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1E+400", -std::numeric_limits<double>::infinity()},
      {digits23, 12345678901234567890123.0},
      {"-" + digits23 + ".5e-3", -12345678901234567890.1235},
      {"18446744073709551616", 18446744073709551616.0},
  };
  for (const auto& n : numbers) {
    const auto e = scan_line(R"({"num":)" + n.json + "}");
    ASSERT_TRUE(e && e->num.value) << n.json;
    EXPECT_EQ(*e->num.value, n.want) << n.json;
  }
}

TEST(LineRecord, Kind) {
  const std::string s64(64, 'k');
  const std::string s65(65, 'k');
  auto e = read_line(R"({"type":")" + s64 + R"("})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type.text, s64);
  e = read_line(R"({"type":")" + s65 + R"("})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->type.text) << "a longer string counts as absent";
  e = read_line(R"({"type":"\u0041"})");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->type.is("A")) << "escapes are decoded";
}

TEST(LineRecord, Num) {
  struct Case {
    std::string json;
    std::optional<double> want;
  } cases[] = {
      {"12", 12},
      {"-3.5", -3.5},
      {"18446744073709551615", 18446744073709551615.0},
      {"1e2", 100},
      {R"(" 42.5 ")", 42.5},
      {R"("\t1e3\n")", 1000},
      {R"("+7")", 7},
      {R"("-.5")", -0.5},
      {R"("5.")", 5},
      {R"("12 tokens")", std::nullopt},
      {R"("0x1A")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"("1,5")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("1e999")", std::numeric_limits<double>::infinity()},
      {R"("-1e999")", -std::numeric_limits<double>::infinity()},
      {R"("1e-999")", 0.0},
      {R"("1e999x")", std::nullopt},
      {"\"" + std::string(32, '1') + "\"", 11111111111111111111111111111111.0},
      {"\"" + std::string(33, '1') + "\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = read_line(R"({"num":)" + c.json + "}");
    ASSERT_TRUE(e) << c.json << " never fails the record";
    EXPECT_EQ(e->num.value, c.want) << c.json;
  }
}

TEST(LineRecord, NoteAndLooseNote) {
  auto e = read_line(R"({"note":"  [Request interrupted by user","loose":"<bash-stdout>"})");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->note.interrupted);
  EXPECT_TRUE(e->loose.note.command_output);
  for (const char* loose : {"1", "true", "null", R"([1,{"a":"<bash-stdout>"}])", R"({"a":"x"})"}) {
    e = read_line(std::string(R"({"loose":)") + loose + "}");
    ASSERT_TRUE(e) << loose;
    EXPECT_TRUE(e->loose.note.is_empty()) << loose;
  }
}

TEST(LineParser, InPlaceAndCopiedAgree) {
  std::string padded = R"({"type":"user"})";
  padded.reserve(padded.size() + LINE_PADDING);
  LineParser parser;
  auto v = parser.parse(padded);
  ASSERT_TRUE(v);
  Entry e;
  ASSERT_TRUE(read_value(*v, e));
  EXPECT_TRUE(e.type.is("user"));

  const std::string tight = R"({"type":"x"})";
  v = parser.parse(std::string_view(tight));
  ASSERT_TRUE(v);
  ASSERT_TRUE(read_value(*v, e));
  EXPECT_TRUE(e.type.is("x"));
}

// A line from the tail is parsed as the file holds it: valid UTF-8 as is,
// invalid UTF-8 repaired (never refused for it), and a line that is not JSON
// refused either way. Each line sits in a buffer with other bytes after it.
TEST(LineParser, PaddedLinesAreRepairedOnlyWhenInvalid) {
  struct Case {
    std::string line;
    std::optional<std::string> type;  // none: refused
  };
  const Case cases[] = {
      {"{\"type\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},
      {"{\"type\":\"bad \xFF\xFE end\"}", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"{\"type\":\"t\",\"note\":\"\xC3\"} ", "t"},
      {"{\"type\":\"\xFF\"", std::nullopt},  // not JSON once repaired
      {"{\"type\":\"x\"} 1", std::nullopt},
  };
  LineParser parser;
  for (const Case& c : cases) {
    std::string buffer = c.line + "\n{\"type\":\"after\"}" + std::string(LINE_PADDING, '"');
    auto v = parser.parse(PaddedLine{std::string_view(buffer).substr(0, c.line.size())});
    Entry e;
    const bool read = v && read_value(*v, e) && e.type.text;
    ASSERT_EQ(read, c.type.has_value()) << c.line;
    if (read) {
      EXPECT_EQ(*e.type.text, *c.type) << c.line;
    }
  }
}

TEST(LineParser, BigLineThenSmall) {
  std::string big = R"({"type":"big","note":")" + std::string(20 << 20, 'a') + R"("})";
  LineParser parser;
  auto v = parser.parse(big);
  ASSERT_TRUE(v);
  Entry e;
  ASSERT_TRUE(read_value(*v, e));
  EXPECT_TRUE(e.note.has_text);
  v = parser.parse(R"({"type":"small"})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(read_value(*v, e));
  EXPECT_TRUE(e.type.is("small"));
}

}  // namespace
}  // namespace tracker_core::agent_logs
