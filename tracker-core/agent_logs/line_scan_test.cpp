#include "tracker-core/agent_logs/line_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/agent_logs/testing/scan_numbers.h"
#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs {
namespace {

// The scanned value holds what the DOM holds: the same types, numbers,
// texts (decoded), keys and order.
::testing::AssertionResult same(Value dom, ScanValue scan, const std::string& where = "$") {
  using simdjson::dom::element_type;
  const auto differ = [&](std::string_view what) {
    return ::testing::AssertionFailure() << where << ": " << what;
  };
  switch (dom.type()) {
    case element_type::OBJECT: {
      if (!scan.is_object()) return differ("not an object");
      auto it = scan.members().begin();
      const auto end = scan.members().end();
      for (const auto member : members_of(dom)) {
        if (it == end) return differ("fewer members");
        const auto m = *it;
        if (m.key != member.key) return differ("key " + std::string(m.key) + " for " + std::string(member.key));
        if (auto r = same(member.value, m.value, where + "." + std::string(member.key)); !r) return r;
        ++it;
      }
      return it == end ? ::testing::AssertionSuccess() : differ("more members");
    }
    case element_type::ARRAY: {
      if (!scan.is_array()) return differ("not an array");
      auto it = scan.items().begin();
      const auto end = scan.items().end();
      std::size_t i = 0;
      for (const Value item : items_of(dom)) {
        if (it == end) return differ("fewer items");
        if (auto r = same(item, *it, where + "[" + std::to_string(i++) + "]"); !r) return r;
        ++it;
      }
      return it == end ? ::testing::AssertionSuccess() : differ("more items");
    }
    case element_type::STRING:
      if (!scan.is_string()) return differ("not a string");
      if (scan.text() != dom.get_string().value_unsafe()) return differ("text " + std::string(scan.text()));
      return ::testing::AssertionSuccess();
    case element_type::INT64:
      if (!scan.is_number() || scan.number().kind != ScanValue::Number::Kind::Signed ||
          scan.number().i != dom.get_int64().value_unsafe())
        return differ("signed number");
      return ::testing::AssertionSuccess();
    case element_type::UINT64:
      if (!scan.is_number() || scan.number().kind != ScanValue::Number::Kind::Unsigned ||
          scan.number().u != dom.get_uint64().value_unsafe())
        return differ("unsigned number");
      return ::testing::AssertionSuccess();
    case element_type::DOUBLE:
      if (!scan.is_number() || scan.number().kind != ScanValue::Number::Kind::Double ||
          scan.number().d != dom.get_double().value_unsafe())
        return differ("double");
      return ::testing::AssertionSuccess();
    case element_type::BOOL:
      if (!scan.is_bool() || scan.boolean() != dom.get_bool().value_unsafe()) return differ("boolean");
      return ::testing::AssertionSuccess();
    case element_type::NULL_VALUE:
      return scan.is_null() ? ::testing::AssertionSuccess() : differ("not null");
  }
  return differ("unknown type");
}

// The scanner refuses exactly the lines the DOM parser refuses, and reads
// the others as it does; but for numbers too large for 64 bits and for a
// double, which are valid JSON and which the DOM alone refuses: the line
// with them written 0 must then be one both take alike.
::testing::AssertionResult agree(std::string_view line) {
  static LineParser dom_parser;
  static LineParser scan_parser;
  const std::optional<Value> dom = dom_parser.parse(line);
  const std::optional<ScanValue> scan = scan_parser.scan(line);
  if (scan && !dom) {
    const std::string zeroed = testing::out_of_range_as_zero(line, *scan);
    if (zeroed == line) return ::testing::AssertionFailure() << "refused by the DOM only";
    const std::optional<Value> dom_zeroed = dom_parser.parse(zeroed);
    const std::optional<ScanValue> scan_zeroed = scan_parser.scan(zeroed);
    if (!dom_zeroed || !scan_zeroed)
      return ::testing::AssertionFailure() << "refused with its large numbers written 0: " << zeroed;
    return same(*dom_zeroed, *scan_zeroed);
  }
  if (dom.has_value() != scan.has_value())
    return ::testing::AssertionFailure() << (dom ? "refused by the scan only" : "refused by the DOM only");
  if (!dom) return ::testing::AssertionSuccess();
  return same(*dom, *scan);
}

std::string printable(std::string_view line) {
  std::string out;
  for (const char c : line.substr(0, 300)) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(LineScan, RefusesAndReadsAsTheDomParserDoes) {
  const std::string deep_ok = std::string(1023, '[') + "1" + std::string(1023, ']');
  const std::string too_deep = std::string(1024, '[') + "1" + std::string(1024, ']');
  const std::string deep_empty = std::string(1024, '[') + std::string(1024, ']');
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 1023; ++i) s += R"({"a":)";
    s += "1";
    return s + std::string(1023, '}');
  }();
  const std::vector<std::string> lines = {
      // Values of every kind, nested, with white space.
      R"({"a":1,"b":[true,false,null],"c":{"d":"e","f":[]},"g":{},"h":-0.5e-3})",
      " \t{ \"a\" : [ 1 , { } , [ ] , \"x\" ] }\r\n ",
      R"([1,-1,0,-0,9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615])",
      R"([1.0,1e3,1E+3,1e-3,-1.5e300,2.2250738585072014e-308,4.9e-324,3.1415926535897932384626433832795028841971693993751])",
      R"(["",  "\"", "\\", "\/", "\b\f\n\r\t", "\u0000", "\u00e9\u20AC", "\uD83D\uDE00", "a\\\"b"])",
      "{\"k\\u0065y\":1,\"key\":2}",
      R"({"a":{"b":{"c":{"d":[[[[{"e":[]}]]]]}}}})",
      // Whole numbers around 18 digits, and digits that go on as a fraction
      // or an exponent.
      R"([0,7,123456789012345678,999999999999999999,1000000000000000000,1234567890123456789,12.5,12e2,12E-2])",
      R"({"t":1748772001000,"u":{"v":0,"w":[100000000000000000.0,5e0]}})",
      "[00]", "[012]", "[123456789012345678x]", "[1234567890123456789x]", "[7.]", "[7e]",
      // Documents that are one value.
      "1", "-1 ", "1.5", "\"text\"", "true", "false", "null", " null ", "[]", "{}",
      // Numbers the DOM refuses.
      "[01]", "[1.]", "[.5]", "[1e]", "[1e+]", "[-]", "[--1]", "[+1]", "[0x1]", "[1e400]", "[-1e400]",
      "[18446744073709551616]", "[-9223372036854775809]", "[1x]", "[1 2]", "[NaN]", "[Infinity]", "1x", "01",
      // Numbers too large for the DOM, which the scan takes as valid JSON,
      // and numbers as large that are not, at the root too.
      "1e400", " -1E+400 ", "123456789012345678901234567890", "[1e-400]", "[2e999999999999999999999999]",
      R"({"a":123456789012345678901234567890,"b":[-123456789012345678901234.5e-3,1e400],"c":1})",
      "[1e400x]", "[1e400.5]", "[1.5e400,]", "[01234567890123456789012]", "[1234567890123456789012.]",
      "[1234567890123456789012e]", "[-0123456789012345678901]", "[--123456789012345678901]", "1e400x", "1e400 1",
      // Literals.
      "[tru]", "[truee]", "[nul]", "[nulll]", "[fals]", "[True]", "[true1]", "true1", "tru", "nul", "[true ]",
      // Strings.
      "[\"\\x\"]", "[\"\\'\"]", "[\"\\U0041\"]", "[\"\\u00G1\"]", "[\"\\u12\"]", "[\"\\\"]", "[\"a\tb\"]",
      "[\"a\nb\"]", "[\"\x01\"]", "[\"\xFF\"]", "[\"\xC3\"]", "[\"\xC3\xA9\"]", "[\"\xED\xA0\x80\"]",
      "[\"\\uD800\"]", "[\"\\uDC00\"]", "[\"\\uD800\\u0041\"]", "[\"\\uD800\\uD800\"]", "[\"\\uDBFF\\uDFFF\"]",
      "[\"\\uD800x\"]", "[\"\\ud83d\\ude00\"]", "[\"\\uDFFF\"]", "[\"\\uE000\"]", "{\"\\x\":1}", "{\"\\uD800\":1}",
      "[\"\\\\\\\\\"]", "[\"\\\\\\\"\"]", "[\"unclosed]", "\"", "[\"a\"\"b\"]",
      // Structure.
      "", " ", "\t\r\n", "[", "]", "{", "}", "[1,]", "[,1]", "[1,,2]", "{\"a\":1,}", "{,\"a\":1}", "{\"a\" 1}",
      "{\"a\":}", "{\"a\"}", "{1:1}", "{null:1}", "{\"a\":1 \"b\":2}", "[1}", "{\"a\":1]", "[1]]", "[[1]",
      "{}}", "[] []", "{} x", "1 2", "[]1", "\"a\" \"b\"", "[\\]", "{\"a\":\\n}", "[1,\\\"a\"]", "[::]",
      deep_ok, too_deep, deep_empty, deep_objects,
  };
  for (const std::string& line : lines) EXPECT_TRUE(agree(line)) << printable(line);
}

// Escapes at every place around the 64-byte blocks the escape check reads.
TEST(LineScan, EscapesAcrossBlocks) {
  for (const std::string escape : {"\\n", "\\\\", "\\\"", "\\u00e9", "\\uD83D\\uDE00", "\\x", "\\u12G4", "\\\\\\",
                                   "\\\\\\\\\\\"", "\\uDC00",
                                   // A surrogate before a bad escape, and after one.
                                   "\\uD800\\x", "\\x\\uD800"}) {
    for (std::size_t at = 50; at < 140; ++at) {
      const std::string line = "{\"k\":\"" + std::string(at, 'a') + escape + "b\",\"n\":1}";
      EXPECT_TRUE(agree(line)) << printable(line);
      const std::string padded = line + std::string(64, '\0');
      const std::string_view text = std::string_view(padded).substr(0, line.size());
      bool exact_bytewise = false;
      const bool bytewise = detail::escapes_valid(text, EscapeCheck::Bytewise, exact_bytewise);
      for (const EscapeCheck check : detail::escape_checks()) {
        bool exact = false;
        EXPECT_EQ(detail::escapes_valid(text, check, exact), bytewise)
            << printable(line) << " check " << static_cast<int>(check);
        EXPECT_EQ(exact, exact_bytewise) << printable(line) << " check " << static_cast<int>(check);
      }
    }
  }
}

// The fused pass finds the same structural indexes as simdjson's first
// stage, refuses the same lines and checks the same escapes as the byte-wise
// check: lines of every length around the 64-byte blocks, with escapes,
// multi-byte and invalid UTF-8, control characters and unclosed strings at
// every place.
TEST(LineScan, FusedPassAgreesWithTheSeparateOne) {
  const std::vector<StructurePass> passes = detail::structure_passes();
  if (passes.size() < 2) GTEST_SKIP() << "this machine runs the separate pass only";
  const std::vector<std::string> pieces = {
      "\\n", "\\\\", "\\\"", "\\u00e9", "\\uD83D\\uDE00", "\\uD800", "\\x", "\\u12G4", "\\",
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFF", "\x80",
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x01", "\t", "\"", "\",\"k\":\"", "} {", "1 2", "tr\xC3\xA9",
  };
  const std::vector<std::string> around = {R"({"k":")", R"([1,true,")", R"({"a":[1,2,{"b":null}],"t":")"};
  std::size_t checked = 0;
  for (const std::string& head : around) {
    for (const std::string& piece : pieces) {
      for (std::size_t at = 0; at < 140; ++at) {
        for (const std::string& tail : {std::string("b\"}"), std::string("b\"]"), std::string(""), std::string("\xE2"),
                                       std::string(130 - at % 70, 'z') + "\",\"n\":-1.5e3}",
                                       // More UTF-8 after a run of ASCII blocks.
                                       std::string(140, 'z') + "\xE2\x82\xAC\"}", std::string(140, 'z') + "\x80\"}"}) {
          const std::string line = head + std::string(at, 'a') + piece + tail;
          const std::string padded = line + std::string(LINE_PADDING, ' ');
          const std::string_view text = std::string_view(padded).substr(0, line.size());
          bool exact_separate = false;
          const auto separate = detail::structure(text, StructurePass::Separate, exact_separate);
          bool exact_fused = false;
          const auto fused = detail::structure(text, StructurePass::Fused, exact_fused);
          ++checked;
          ASSERT_EQ(fused, separate) << printable(line);
          if (separate) {
            ASSERT_EQ(exact_fused, exact_separate) << printable(line);
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 50'000u);
}

// Every line made from real-shaped log lines by one byte changed, dropped or
// added, at every place.
TEST(LineScan, AgreesOnLinesOneByteAway) {
  const std::vector<std::string> seeds = {
      R"({"parentUuid":null,"isSidechain":false,"type":"assistant","message":{"id":"msg_01","model":"claude-sonnet-4-5","content":[{"type":"text","text":"Done.\n\"ok\""}],"stop_reason":"end_turn","usage":{"input_tokens":6,"cache_creation_input_tokens":1834,"cache_read_input_tokens":48211,"output_tokens":12,"cache_creation":{"ephemeral_5m_input_tokens":1834,"ephemeral_1h_input_tokens":0}}},"requestId":"req_1","timestamp":"2025-06-01T10:00:00.000Z"})",
      R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"line\tone\nline \u00e9 two \\ end","is_error":false}]},"toolUseResult":{"stdout":"x","interrupted":false},"timestamp":"2025-06-01T10:00:01.000Z"})",
      R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100},"last_token_usage":null},"rate_limits":{"primary":{"used_percent":12.5}}}})",
      R"([1,-2.5e-3,true,false,null,"\ud83d\ude00",[],{}])",
  };
  const std::string replacements = std::string("\"\\{}[],: x0-eu.tn") + '\x01' + '\xC3' + '\xFF';
  std::size_t checked = 0;
  for (const std::string& seed : seeds) {
    ASSERT_TRUE(agree(seed));
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      std::vector<std::string> variants;
      if (i < seed.size()) variants.push_back(seed.substr(0, i) + seed.substr(i + 1));
      for (const char c : replacements) {
        if (i < seed.size()) variants.push_back(seed.substr(0, i) + c + seed.substr(i + 1));
        variants.push_back(seed.substr(0, i) + c + seed.substr(i));
      }
      for (const std::string& line : variants) {
        ++checked;
        ASSERT_TRUE(agree(line)) << printable(line);
      }
    }
  }
  EXPECT_GT(checked, 20'000u);
}

// Room for lines whose padding ends where an unreadable page begins, so
// that a read past the padding faults instead of passing unseen.
class GuardedLines {
 public:
  GuardedLines() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = 16 * page_;
    void* p = mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + size_, page_, PROT_NONE) != 0) {
      munmap(base_, size_ + page_);
      base_ = nullptr;
    }
  }
  ~GuardedLines() {
    if (base_) munmap(base_, size_ + page_);
  }
  GuardedLines(const GuardedLines&) = delete;
  GuardedLines& operator=(const GuardedLines&) = delete;

  bool ready() const { return base_ != nullptr; }
  // The line, then exactly LINE_PADDING bytes of filler, then the guard.
  PaddedLine place(std::string_view line, char filler) {
    char* end = base_ + size_;
    char* at = end - LINE_PADDING - line.size();
    std::memcpy(at, line.data(), line.size());
    std::memset(end - LINE_PADDING, filler, LINE_PADDING);
    return PaddedLine{std::string_view(at, line.size())};
  }

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t page_ = 0;
};

// Every cut of real-shaped lines (most end unclosed, many in a number) with
// padding that would continue a number, a literal or a text: the scanner
// reads nothing past the padding and agrees with the DOM parser on a clean
// copy.
TEST(LineScan, NeverReadsPastThePadding) {
  GuardedLines guarded;
  ASSERT_TRUE(guarded.ready());
  const std::vector<std::string> seeds = {
      R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100},"last_token_usage":null},"rate_limits":{"primary":{"used_percent":12.5}}}})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":6,"cache_read_input_tokens":48211,"output_tokens":12}},"requestId":"req_1"})",
      R"([1,-2.5e-3,true,false,null,"\ud83d\ude00",[],{},12345678901234567890,-0.0e+12])",
      "12345",
      "-1.5e3",
  };
  const std::string fillers = std::string("0917e-.+\"]} ") + '\0';
  LineParser dom_parser;
  LineParser scan_parser;
  std::size_t checked = 0;
  for (const std::string& seed : seeds) {
    for (std::size_t cut = 1; cut <= seed.size(); ++cut) {
      const std::string_view line = std::string_view(seed).substr(0, cut);
      const bool dom = dom_parser.parse(line).has_value();
      for (const char filler : fillers) {
        const bool scanned = scan_parser.scan(guarded.place(line, filler)).has_value();
        ++checked;
        ASSERT_EQ(scanned, dom) << printable(line) << " padded with " << printable(std::string(1, filler));
      }
    }
  }
  EXPECT_GT(checked, 5'000u);
}

// A line from the tail: invalid UTF-8 read repaired, as the DOM path does.
TEST(LineScan, PaddedLinesAreRepairedOnlyWhenInvalid) {
  LineParser dom_parser;
  LineParser scan_parser;
  for (const std::string line : {"{\"t\":\"caf\xC3\xA9\"}", "{\"t\":\"bad \xFF\xFE end\"}", "{\"t\":\"\xFF\"",
                                 "{\"t\":\"x\"} 1", "{\"t\":\"\xC3\"} "}) {
    const std::string buffer = line + "\n{\"t\":\"after\"}" + std::string(LINE_PADDING, '"');
    const PaddedLine padded{std::string_view(buffer).substr(0, line.size())};
    const auto dom = dom_parser.parse(padded);
    const auto scan = scan_parser.scan(padded);
    ASSERT_EQ(dom.has_value(), scan.has_value()) << printable(line);
    if (dom) {
      EXPECT_TRUE(same(*dom, *scan)) << printable(line);
    }
  }
}

// A line from the tail with invalid UTF-8 anywhere reads, with every pass,
// as the DOM parser reads the line repaired whole: the same lines refused,
// the same texts and keys, the same raw values. The invalid bytes sit in
// values, keys, escapes' neighbours and outside strings, cut off at the
// line's end, and around the 64-byte blocks' edges.
TEST(LineScan, InvalidUtf8ReadsAsTheRepairedLine) {
  const std::vector<std::string> pieces = {
      "\xFF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3\xA9\xA9", "\xC3\\u00e9", "\\u00e9\xA9",
      "\xE2\\n\x82", "\xEF\xBF\xBD\xFE", "\xC3\xA9",
  };
  // Where the piece goes: {head, tail} around it.
  const std::vector<std::pair<std::string, std::string>> places = {
      {R"({"model":"gpt)", R"(","n":1})"},      // in a value read
      {R"({"models":{"gr)", R"(k":{"n":2}}})"}, // in a key
      {R"({"a":[1,")", R"("],"b":true})"},      // in a text in an array
      {R"({"a":1)", R"(})"},                    // outside strings
      {R"({"a":tr)", R"(ue})"},
      {R"({"a":"x"})", ""},                      // after the value, up to the line's end
      {R"({"a":")", ""},                         // cut off in an unclosed text
  };
  std::size_t checked = 0;
  for (const StructurePass pass : detail::structure_passes()) {
    LineParser dom_parser;
    LineParser scan_parser(pass);
    LineParser repaired_parser(pass);
    for (const auto& [head, tail] : places) {
      for (const std::string& piece : pieces) {
        for (const std::size_t at : {0, 1, 50, 56, 57, 58, 59, 60, 61, 62, 63, 64, 120, 127}) {
          const std::string line = head + std::string(at, 'a') + piece + tail;
          const std::string repaired = unicode::repair_utf8(line);
          const std::string buffer = line + "\n{\"a\":\"after\"}" + std::string(LINE_PADDING, '"');
          const auto dom = dom_parser.parse(std::string_view(repaired));
          const auto scan = scan_parser.scan(PaddedLine{std::string_view(buffer).substr(0, line.size())});
          ++checked;
          ASSERT_EQ(scan.has_value(), dom.has_value()) << printable(line);
          if (!dom) continue;
          ASSERT_TRUE(same(*dom, *scan)) << printable(line);
          const auto clean = repaired_parser.scan(std::string_view(repaired));
          ASSERT_TRUE(clean);
          ASSERT_EQ(scan->raw(), clean->raw()) << printable(line);
          auto other = clean->members().begin();
          for (const auto member : scan->members()) {
            ASSERT_EQ(member.value.raw(), (*other).value.raw()) << printable(line);
            ++other;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1'000u);
}

// Texts stay readable however often they are read, and a big line leaves
// the scanner ready for small ones.
TEST(LineScan, TextsReadAgainAndBigLines) {
  const std::string line = R"(["\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n","\t\t\t\t"])";
  std::string padded = line + std::string(64, ' ');
  LineScan scan;
  ASSERT_TRUE(scan.reserve(line.size()));
  auto v = scan.scan(padded.data(), line.size());
  ASSERT_TRUE(v);
  std::vector<std::string_view> texts;
  for (int i = 0; i < 5; ++i)
    for (const ScanValue item : v->items()) texts.push_back(item.text());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i], i % 2 ? std::string(4, '\t') : std::string(16, '\n')) << i;

  LineParser parser;
  const std::string big = R"({"type":"big","note":")" + std::string(20 << 20, 'a') + R"(\n"})";
  auto b = parser.scan(big);
  ASSERT_TRUE(b);
  EXPECT_EQ((*(*b).members().begin()).value.text(), "big");
  parser.trim();
  parser.trim();
  auto small = parser.scan(std::string_view(R"({"type":"small"})"));
  ASSERT_TRUE(small);
  EXPECT_EQ((*small->members().begin()).value.text(), "small");
}

}  // namespace
}  // namespace tracker_core::agent_logs
