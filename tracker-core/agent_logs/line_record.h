#pragma once
// Strict reading of log-line records, the layer every log reader uses.
//
// A line is parsed whole by simdjson's DOM parser, which validates all of it
// (skipped values too) and refuses anything but white space after the value;
// or it is scanned (line_scan.h): validated just as strictly, but nothing is
// built or decoded before it is read, which pays for lines that carry big
// values no record reads. The one difference: the DOM refuses a number too
// large for 64 bits and for a double, the scan takes it as the valid JSON it
// is: a whole-number field fails on it, a number field reads the nearest
// double (infinite past the range). Log lines are scanned. Records read either the same way (Value or
// ScanValue). A record's fields are then read in one pass over the object's
// members:
// unknown keys are skipped without building anything; a known key given
// twice, or both names of an alias pair, fails the record; a known key whose
// value has the wrong JSON type, or a whole number out of its range, fails it
// too. Texts are views into the parser's memory (no copies). Null leaves a
// field empty (none, an empty list, an empty note) except a boolean's or a
// plain number's or text's, which it fails: the agents write null for
// "nothing", lists included.
//
// Records the app and the server exchange use json.h instead, which names the
// failing key in its error; this layer is built for millions of lines where a
// failure only skips the line. Both read every scalar through json_scalars.h,
// so they agree on what fits; a null list is the one value they read apart
// (json_scalars.h says why).
//
//   struct Entry { Kind type; std::optional<std::string_view> timestamp;
//                  std::optional<std::string_view> request_id; };
//   constexpr auto ENTRY = keys("type", "timestamp", alias("requestId", "request_id"));
//   bool read_value(Value v, Entry& e) {
//     return read_record(v, ENTRY, e.type, e.timestamp, e.request_id);
//   }
//   ... auto v = line_parser().parse(line); Entry e;
//       if (!v || !read_field(*v, e)) return std::nullopt;

#include <simdjson.h>

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_scan.h"
#include "tracker-core/json_scalars.h"

namespace tracker_core::agent_logs {

using Value = simdjson::dom::element;

// The two kinds of value a record is read from.
template <class V>
concept LineValue = std::same_as<V, Value> || std::same_as<V, ScanValue>;

// Parses or scans lines one at a time. A value returned views the parser's
// memory (and, scanned, the line) and stays valid until the next parse or
// scan with the same parser.
class LineParser {
 public:
  LineParser() = default;
  // Scans with the given pass, which the machine must have (tests).
  explicit LineParser(StructurePass pass) : scan_(pass) {}

  // The line's one JSON value; none when the line is not JSON or holds
  // anything but white space after the value.
  std::optional<Value> parse(std::string_view line);
  // Parses in place, without a copy, when the string has room for the
  // parser's padding (lines from split_lines have it).
  std::optional<Value> parse(const std::string& line);
  std::optional<Value> parse(const char* line) { return parse(std::string_view(line)); }
  // Parses in place. A line that is not valid UTF-8 is parsed with its
  // invalid bytes replaced.
  std::optional<Value> parse(PaddedLine line);

  // The same, scanned instead of parsed (line_scan.h): the same lines are
  // refused, the same texts read, and a line read in place must outlive its
  // value.
  std::optional<ScanValue> scan(std::string_view line);
  std::optional<ScanValue> scan(const std::string& line);
  std::optional<ScanValue> scan(PaddedLine line);

  // Gives back the buffers grown past the kept size for long lines, unless a
  // line parsed since the last call needed them: a run of long lines, as
  // when catching up on a log, reuses one allocation, and the memory goes
  // back once the run has ended. The watcher calls it after each pass.
  void trim();

 private:
  std::optional<Value> parse_padded(const char* text, std::size_t size);
  std::optional<ScanValue> scan_padded(const char* text, std::size_t size, Utf8 utf8 = Utf8::Refuse);
  // The line copied into the scratch buffer, padded.
  const char* padded_copy(std::string_view line);

  simdjson::dom::parser parser_;
  LineScan scan_;
  std::unique_ptr<char[]> scratch_;
  std::size_t scratch_size_ = 0;
  bool long_line_since_trim_ = false;
};

// The calling thread's parser for log lines.
LineParser& line_parser();

static_assert(LINE_PADDING >= simdjson::SIMDJSON_PADDING);

// ---- Key tables ----

struct KeyName {
  std::string_view name;
  // A second name of the same key; giving both counts as a key given twice.
  std::string_view alias;

  constexpr KeyName(const char* n) : name(n) {}
  constexpr KeyName(std::string_view n, std::string_view a) : name(n), alias(a) {}
};

constexpr KeyName alias(std::string_view name, std::string_view other) { return KeyName(name, other); }

template <std::size_t N>
struct Keys {
  static_assert(N <= 64, "a record reads at most 64 keys");
  std::array<KeyName, N> names;
  // Also read from a JSON array whose items are the keys in this order.
  bool positional = false;
  // Of each bucket, the keys with a name or alias in it: a member's key is
  // compared with those alone, which for most unknown keys is none.
  std::array<std::uint64_t, 64> buckets{};

  static constexpr std::size_t bucket_of(std::string_view key) {
    if (key.empty()) return 0;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return (key.size() * 5 + first * 3 + last) & 63;
  }

  constexpr Keys& index() {
    for (std::size_t i = 0; i < N; ++i) {
      buckets[bucket_of(names[i].name)] |= std::uint64_t{1} << i;
      if (!names[i].alias.empty()) buckets[bucket_of(names[i].alias)] |= std::uint64_t{1} << i;
    }
    return *this;
  }

  constexpr int slot_of(std::string_view key) const {
    for (std::uint64_t candidates = buckets[bucket_of(key)]; candidates; candidates &= candidates - 1) {
      const int i = std::countr_zero(candidates);
      const KeyName& k = names[static_cast<std::size_t>(i)];
      if (k.name == key || (!k.alias.empty() && k.alias == key)) return i;
    }
    return -1;
  }
};

template <class... Names>
constexpr Keys<sizeof...(Names)> keys(Names... names) {
  Keys<sizeof...(Names)> table{{KeyName(names)...}, false};
  return table.index();
}

template <class... Names>
constexpr Keys<sizeof...(Names)> positional_keys(Names... names) {
  Keys<sizeof...(Names)> table{{KeyName(names)...}, true};
  return table.index();
}

// ---- Field types ----

// Any JSON value; only whether it is there and not null is kept.
struct Present {
  bool value = false;
};

// Each returns false when the value's JSON type does not fit the field, which
// fails the whole record.
bool read_value(Value v, bool& out);                // true or false (null fails)
bool read_value(Value v, std::uint64_t& out);       // a whole number from 0 to 2^64 - 1
bool read_value(Value v, std::int64_t& out);        // a whole number in the signed 64-bit range
bool read_value(Value v, double& out);              // any number
bool read_value(Value v, std::string_view& out);    // a string, viewed in place
bool read_value(Value v, std::string& out);         // a string, copied
bool read_value(Value v, Kind& out);                // null, or a string (over 64 bytes: none)
bool read_value(Value v, Num& out);                 // never fails
bool read_value(Value v, Note& out);                // null or a string
bool read_value(Value v, LooseNote& out);           // never fails
bool read_value(Value v, Present& out);             // never fails

// The same for scanned values.
bool read_value(ScanValue v, bool& out);
bool read_value(ScanValue v, std::uint64_t& out);
bool read_value(ScanValue v, std::int64_t& out);
bool read_value(ScanValue v, double& out);
bool read_value(ScanValue v, std::string_view& out);
bool read_value(ScanValue v, std::string& out);
bool read_value(ScanValue v, Kind& out);
bool read_value(ScanValue v, Num& out);
bool read_value(ScanValue v, Note& out);
bool read_value(ScanValue v, LooseNote& out);
bool read_value(ScanValue v, Present& out);

// An object's members (each with .key and .value) and an array's items.
inline simdjson::dom::object members_of(Value v) { return v.get_object().value_unsafe(); }
inline simdjson::dom::array items_of(Value v) { return v.get_array().value_unsafe(); }
inline ScanValue::Range<ScanValue::MemberIterator> members_of(ScanValue v) { return v.members(); }
inline ScanValue::Range<ScanValue::ItemIterator> items_of(ScanValue v) { return v.items(); }

template <LineValue V, class T>
bool read_value(V v, std::optional<T>& out);  // null: none
template <LineValue V, class T>
bool read_value(V v, std::vector<T>& out);  // a list; null: empty

// Records provide `bool read_value(Value, Record&)` (or ScanValue) in their
// own namespace (usually a call of read_record); it is found by
// argument-dependent lookup. Code in a reader's namespace calls read_field,
// which sees both these overloads and the reader's own (a reader's
// read_value would hide these).
template <LineValue V, class T>
bool read_field(V v, T& out);

namespace detail {
template <LineValue V, class Tuple, std::size_t... I>
bool read_slot(std::size_t slot, V v, Tuple& fields, std::index_sequence<I...>) {
  bool ok = true;
  (void)((slot == I ? (ok = read_value(v, std::get<I>(fields)), true) : false) || ...);
  return ok;
}
}  // namespace detail

// Reads the members of an object (or, for positional keys, the items of an
// array) into the fields, one per key in table order. Fields of keys that
// are absent keep their values.
template <LineValue V, std::size_t N, class... Fields>
bool read_record(V v, const Keys<N>& table, Fields&... fields) {
  static_assert(sizeof...(Fields) == N, "one field per key");
  auto tied = std::tie(fields...);
  const auto slots = std::index_sequence_for<Fields...>{};
  if (v.is_object()) {
    std::uint64_t seen = 0;
    for (const auto member : members_of(v)) {
      const int slot = table.slot_of(member.key);
      if (slot < 0) continue;
      const std::uint64_t bit = std::uint64_t{1} << slot;
      if (seen & bit) return false;
      seen |= bit;
      if (!detail::read_slot(static_cast<std::size_t>(slot), member.value, tied, slots)) return false;
    }
    return true;
  }
  if (table.positional && v.is_array()) {
    std::size_t i = 0;
    for (const V item : items_of(v)) {
      if (i >= N) break;
      if (!detail::read_slot(i, item, tied, slots)) return false;
      ++i;
    }
    return true;
  }
  return false;
}

template <LineValue V, class T>
bool read_value(V v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T inner{};
  if (!read_value(v, inner)) return false;
  out = std::move(inner);
  return true;
}

template <LineValue V, class T>
bool read_value(V v, std::vector<T>& out) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  const auto items = items_of(v);
  if constexpr (std::same_as<V, Value>) out.reserve(items.size());
  for (const V item : items) {
    T inner{};
    if (!read_value(item, inner)) return false;
    out.push_back(std::move(inner));
  }
  return true;
}

template <LineValue V, class T>
bool read_field(V v, T& out) {
  return read_value(v, out);
}

}  // namespace tracker_core::agent_logs
