#include "tracker-core/agent_logs/line_record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs {

namespace {

// The parser keeps its buffers between lines. They are sized for the worst
// case (about 14 bytes per byte of line for the DOM, 9 for a scan, touched
// as the line needs), so
// buffers grown for a line larger than this are kept only while long lines
// keep coming (see trim).
constexpr std::size_t KEEP_BYTES = std::size_t{4} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: an optional sign, digits with an optional point,
// an optional exponent. No locale, no hexadecimal, no "inf" or "nan".
std::optional<double> decimal_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !(is_digit(s.front()) || s.front() == '.')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Like any decimal reading: too large is infinite, too small is zero. In
    // at most 32 bytes only the exponent's sign can decide which.
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The room to make for a line of size bytes: at least twofold, with room
// for lines a little longer than this one, rather than line by line (each
// growth is a fresh allocation whose pages fault in anew); past the kept
// size only for a line past it.
std::size_t grown(std::size_t capacity, std::size_t size) {
  std::size_t room = std::max(2 * capacity, size + size / 4);
  if (size <= KEEP_BYTES) room = std::min(room, KEEP_BYTES);
  return std::max(room, size);
}

}  // namespace

std::optional<Value> LineParser::parse_padded(const char* text, std::size_t size) {
  if (size > KEEP_BYTES) long_line_since_trim_ = true;
  // After a failed allocation a fresh parser allocates what the line needs,
  // or the parse fails.
  if (size > parser_.capacity() &&
      parser_.allocate(grown(parser_.capacity(), size), parser_.max_depth()) != simdjson::SUCCESS)
    parser_ = simdjson::dom::parser();
  auto result = parser_.parse(text, size, false);
  if (result.error()) return std::nullopt;
  return result.value_unsafe();
}

std::optional<ScanValue> LineParser::scan_padded(const char* text, std::size_t size, Utf8 utf8) {
  if (size > KEEP_BYTES) long_line_since_trim_ = true;
  if (size > scan_.capacity() && !scan_.reserve(grown(scan_.capacity(), size)) && !scan_.reserve(size))
    return std::nullopt;
  return scan_.scan(text, size, utf8);
}

const char* LineParser::padded_copy(std::string_view line) {
  if (scratch_size_ < line.size() + LINE_PADDING) {
    scratch_size_ = line.size() + LINE_PADDING;
    scratch_ = std::make_unique_for_overwrite<char[]>(scratch_size_);
  }
  if (!line.empty()) std::memcpy(scratch_.get(), line.data(), line.size());
  std::memset(scratch_.get() + line.size(), 0, LINE_PADDING);
  return scratch_.get();
}

std::optional<Value> LineParser::parse(std::string_view line) { return parse_padded(padded_copy(line), line.size()); }

std::optional<Value> LineParser::parse(const std::string& line) {
  if (line.capacity() - line.size() < LINE_PADDING) return parse(std::string_view(line));
  return parse_padded(line.data(), line.size());
}

std::optional<Value> LineParser::parse(PaddedLine line) {
  if (auto v = parse_padded(line.text.data(), line.text.size())) return v;
  // The parser checks the UTF-8 of the whole line: only a line it refused
  // can hold invalid bytes, and such a line is read repaired.
  if (simdjson::validate_utf8(line.text.data(), line.text.size())) return std::nullopt;
  return parse(std::string_view(unicode::repair_utf8(line.text)));
}

std::optional<ScanValue> LineParser::scan(std::string_view line) { return scan_padded(padded_copy(line), line.size()); }

std::optional<ScanValue> LineParser::scan(const std::string& line) {
  if (line.capacity() - line.size() < LINE_PADDING) return scan(std::string_view(line));
  return scan_padded(line.data(), line.size());
}

std::optional<ScanValue> LineParser::scan(PaddedLine line) {
  // Where the pass can leave the UTF-8 to the texts read, it does: it is
  // checked only in the few texts read, not in the whole line.
  if (auto v = scan_padded(line.text.data(), line.text.size(), Utf8::Repair)) return v;
  if (scan_.repairs_utf8_when_read()) return std::nullopt;
  // As parse: the first stage checks the UTF-8 of the whole line.
  if (simdjson::validate_utf8(line.text.data(), line.text.size())) return std::nullopt;
  return scan(std::string_view(unicode::repair_utf8(line.text)));
}

void LineParser::trim() {
  if (!long_line_since_trim_) {
    if (parser_.capacity() > KEEP_BYTES) parser_ = simdjson::dom::parser();
    if (scan_.capacity() > KEEP_BYTES) scan_.release();
    if (scratch_size_ > KEEP_BYTES + LINE_PADDING) {
      scratch_.reset();
      scratch_size_ = 0;
    }
  }
  long_line_since_trim_ = false;
}

LineParser& line_parser() {
  thread_local LineParser parser;
  return parser;
}

namespace {

std::string_view text_of(Value v) { return v.get_string().value_unsafe(); }
std::string_view text_of(ScanValue v) { return v.text(); }

template <std::integral T>
bool read_whole(ScanValue v, T& out) {
  if (!v.is_number()) return false;
  const ScanValue::Number n = v.number();
  switch (n.kind) {
    case ScanValue::Number::Kind::Signed:
      if (!std::in_range<T>(n.i)) return false;
      out = static_cast<T>(n.i);
      return true;
    case ScanValue::Number::Kind::Unsigned:
      if (!std::in_range<T>(n.u)) return false;
      out = static_cast<T>(n.u);
      return true;
    case ScanValue::Number::Kind::Double:
    case ScanValue::Number::Kind::OutOfRange: return false;
  }
  return false;
}

template <LineValue V>
bool read_copy(V v, std::string& out) {
  std::string_view s;
  if (!read_value(v, s)) return false;
  out = std::string(s);
  return true;
}

template <LineValue V>
bool read_kind(V v, Kind& out) {
  if (v.is_null()) {
    out.text.reset();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string_view s = text_of(v);
  if (s.size() <= KIND_MAX_BYTES) out.text = s;
  else out.text.reset();
  return true;
}

template <LineValue V>
bool read_num(V v, Num& out) {
  out.value.reset();
  double n = 0;
  std::string_view s;
  if (read_value(v, n)) out.value = n;
  else if (read_value(v, s) && s.size() <= NUM_TEXT_MAX_BYTES) out.value = decimal_number(unicode::trim(s));
  return true;
}

template <LineValue V>
bool read_note(V v, Note& out) {
  if (v.is_null()) {
    out = Note{};
    return true;
  }
  if (!v.is_string()) return false;
  out = Note::of(text_of(v));
  return true;
}

template <LineValue V>
bool read_loose_note(V v, LooseNote& out) {
  out.note = v.is_string() ? Note::of(text_of(v)) : Note{};
  return true;
}

}  // namespace

bool read_value(Value v, bool& out) { return json::read_bool(v, out) == json::Fit::Ok; }
bool read_value(Value v, std::uint64_t& out) { return json::read_whole(v, out) == json::Fit::Ok; }
bool read_value(Value v, std::int64_t& out) { return json::read_whole(v, out) == json::Fit::Ok; }
bool read_value(Value v, double& out) { return json::read_number(v, out) == json::Fit::Ok; }
bool read_value(Value v, std::string_view& out) { return json::read_text(v, out) == json::Fit::Ok; }
bool read_value(Value v, std::string& out) { return read_copy(v, out); }
bool read_value(Value v, Kind& out) { return read_kind(v, out); }
bool read_value(Value v, Num& out) { return read_num(v, out); }
bool read_value(Value v, Note& out) { return read_note(v, out); }
bool read_value(Value v, LooseNote& out) { return read_loose_note(v, out); }

bool read_value(Value v, Present& out) {
  out.value = !v.is_null();
  return true;
}

// The same checks as json_scalars.h makes on DOM values.
bool read_value(ScanValue v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.boolean();
  return true;
}
bool read_value(ScanValue v, std::uint64_t& out) { return read_whole(v, out); }
bool read_value(ScanValue v, std::int64_t& out) { return read_whole(v, out); }

bool read_value(ScanValue v, double& out) {
  if (!v.is_number()) return false;
  const ScanValue::Number n = v.number();
  switch (n.kind) {
    case ScanValue::Number::Kind::Signed: out = static_cast<double>(n.i); break;
    case ScanValue::Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
    case ScanValue::Number::Kind::Double: out = n.d; break;
    // A number all the same: a whole one past 64 bits is read as the double
    // nearest it, one past a double's range (1e400) as infinite.
    case ScanValue::Number::Kind::OutOfRange: out = decimal_number(v.raw()).value_or(0); break;
  }
  return true;
}

bool read_value(ScanValue v, std::string_view& out) {
  if (!v.is_string()) return false;
  out = v.text();
  return true;
}

bool read_value(ScanValue v, std::string& out) { return read_copy(v, out); }
bool read_value(ScanValue v, Kind& out) { return read_kind(v, out); }
bool read_value(ScanValue v, Num& out) { return read_num(v, out); }
bool read_value(ScanValue v, Note& out) { return read_note(v, out); }
bool read_value(ScanValue v, LooseNote& out) { return read_loose_note(v, out); }

bool read_value(ScanValue v, Present& out) {
  out.value = !v.is_null();
  return true;
}

}  // namespace tracker_core::agent_logs
