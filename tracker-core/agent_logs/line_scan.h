#pragma once
// A log line's JSON checked as strictly as simdjson's DOM parser checks it,
// without building it. simdjson's first stage finds the line's structure
// (and checks its UTF-8, its quoting and its control characters), one pass
// over the bytes checks every escape (on a machine with AVX-512, one pass of
// our own does both), and a walk over the structure checks the grammar,
// every number and every literal. One difference: a number too large for 64
// bits and for a double is valid JSON here, where the DOM refuses it; only a
// field that reads it decides what it is worth. Nothing is copied or decoded
// until it is read: a key or text without escapes is viewed in the line, one
// with escapes is decoded when read. Lines that carry big texts nobody reads
// (tool output, thinking) thus cost little more than the first stage.
//
// LineParser (line_record.h) owns one LineScan per thread and decides its
// buffers' sizes; readers reach values through ScanValue. The byte-level
// passes for each instruction set, the number reading and the one adapter
// to simdjson's internals are in scan/.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tracker-core/agent_logs/scan/kernels.h"
#include "tracker-core/agent_logs/scan/numbers.h"
#include "tracker-core/agent_logs/scan/simdjson_internals.h"

namespace tracker_core::agent_logs {

class LineScan;

namespace detail {
// The passes this machine can run, the separate one first; for tests.
std::vector<StructurePass> structure_passes();
// The line's structural indexes as the pass finds them (with escapes checked
// byte by byte in the separate pass); none when the pass refuses the line.
// text needs 64 readable bytes past its end. exact is set when a \u escape
// names a surrogate. For tests.
std::optional<std::vector<std::uint32_t>> structure(std::string_view text, StructurePass pass, bool& exact);
}  // namespace detail

// One value of the scanned line. It stays valid, with the texts read from
// it, until the next scan with the same LineScan.
class ScanValue {
 public:
  enum class Type : std::uint8_t { Object, Array, String, Number, Bool, Null };

  // A number as simdjson's DOM holds it, or out of its range (scan/numbers.h).
  using Number = scan::Number;

  struct Member;
  class MemberIterator;
  class ItemIterator;
  template <class It>
  struct Range {
    It first;
    It last;
    It begin() const { return first; }
    It end() const { return last; }
  };

  Type type() const;
  bool is_object() const { return type() == Type::Object; }
  bool is_array() const { return type() == Type::Array; }
  bool is_string() const { return type() == Type::String; }
  bool is_number() const { return type() == Type::Number; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_null() const { return type() == Type::Null; }

  // Of a string: its text, decoded (and repaired, see Utf8).
  std::string_view text() const;
  // The value as written in the line, quotes and brackets included (and
  // repaired, see Utf8).
  std::string_view raw() const;
  // Of true or false.
  bool boolean() const;
  // Of a number.
  Number number() const;
  // Of an object: its members in order; of an array: its items.
  Range<MemberIterator> members() const;
  Range<ItemIterator> items() const;

 private:
  friend class LineScan;
  ScanValue(const LineScan* scan, std::uint32_t at) : scan_(scan), at_(at) {}

  const LineScan* scan_ = nullptr;
  std::uint32_t at_ = 0;  // the value's place among the line's structural indexes
};

struct ScanValue::Member {
  std::string_view key;
  // The key as written between its quotes, escapes and all; not repaired.
  std::string_view raw_key;
  ScanValue value;
};

class ScanValue::MemberIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Member;
  using difference_type = std::ptrdiff_t;

  Member operator*() const;
  // The member's key as written and its value, without decoding or
  // repairing the key.
  std::string_view raw_key() const;
  ScanValue value() const { return ScanValue(scan_, at_ + 2); }
  MemberIterator& operator++();
  bool operator==(const MemberIterator& other) const { return at_ == other.at_; }

 private:
  friend class ScanValue;
  MemberIterator(const LineScan* scan, std::uint32_t at) : scan_(scan), at_(at) {}
  const LineScan* scan_;
  std::uint32_t at_;  // the member's key, or the object's end
};

class ScanValue::ItemIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = ScanValue;
  using difference_type = std::ptrdiff_t;

  ScanValue operator*() const { return ScanValue(scan_, at_); }
  ItemIterator& operator++();
  bool operator==(const ItemIterator& other) const { return at_ == other.at_; }

 private:
  friend class ScanValue;
  ItemIterator(const LineScan* scan, std::uint32_t at) : scan_(scan), at_(at) {}
  const LineScan* scan_;
  std::uint32_t at_;  // the item, or the array's end
};

// The scanner's state, reused from line to line.
class LineScan {
 public:
  LineScan();
  // Runs the given pass, which the machine must have (tests); the widest the
  // machine has by default.
  explicit LineScan(StructurePass pass);
  ~LineScan();
  LineScan(const LineScan&) = delete;
  LineScan& operator=(const LineScan&) = delete;

  // The line's one JSON value, when the line is valid JSON. text has at
  // least simdjson's padding of readable bytes after size, and size is at
  // most capacity().
  std::optional<ScanValue> scan(const char* text, std::size_t size, Utf8 utf8 = Utf8::Refuse);
  // The last scan left the line's UTF-8 to be repaired when read: a line it
  // refused was not refused for its UTF-8.
  bool repairs_utf8_when_read() const { return repair_when_read_; }

  std::size_t capacity() const { return capacity_; }
  // Makes room for lines of up to capacity bytes; false when memory ran out
  // (the scanner then holds no room at all).
  bool reserve(std::size_t capacity);
  // Gives all room back.
  void release();

 private:
  friend class ScanValue;
  friend std::optional<std::vector<std::uint32_t>> detail::structure(std::string_view, StructurePass, bool&);

  // Finds the line's structural indexes and checks its escapes.
  bool structure(StructurePass pass, EscapeCheck check, Utf8 utf8, bool& exact);
  bool walk();
  bool strings_valid();
  std::uint32_t end_of(std::uint32_t at) const;
  std::string_view text_at(std::uint32_t at) const { return decoded(raw_text_at(at)); }
  std::string_view raw_text_at(std::uint32_t at) const;
  std::string_view decoded(std::string_view raw) const;
  // Of a text that holds a backslash or, left unchecked, a byte from 0x80 up.
  std::string_view decoded_slowly(std::string_view raw) const;
  std::string_view decoded_escaped(std::string_view raw) const;
  // The text, or a repaired copy when it is not valid UTF-8.
  std::string_view repaired(std::string_view text) const;
  char char_at(std::uint32_t at) const { return static_cast<char>(line_[index_[at]]); }

  scan::Stage1 stage1_;
  // The structural indexes the fused pass writes.
  std::unique_ptr<std::uint32_t[]> places_;
  // Of each container's opening index, the index of its close.
  std::unique_ptr<std::uint32_t[]> close_;
  // Decoded texts of the line, one after the other.
  std::unique_ptr<std::uint8_t[]> decoded_;
  mutable std::size_t decoded_used_ = 0;
  mutable std::vector<std::unique_ptr<std::uint8_t[]>> spilled_;
  std::size_t capacity_ = 0;
  StructurePass pass_;
  EscapeCheck check_;
  bool repair_when_read_ = false;
  // The line holds bytes from 0x80 up whose UTF-8 was left unchecked: each
  // text read is checked.
  bool texts_unchecked_ = false;

  const std::uint8_t* line_ = nullptr;
  std::size_t size_ = 0;
  const std::uint32_t* index_ = nullptr;
  std::uint32_t count_ = 0;
};


// ---- Inline: read for every member of every record ----

inline std::uint32_t LineScan::end_of(std::uint32_t at) const {
  const char c = char_at(at);
  return c == '{' || c == '[' ? close_[at] + 1 : at + 1;
}

inline std::string_view LineScan::raw_text_at(std::uint32_t at) const {
  const std::size_t start = index_[at] + 1;
  // The closing quote is the last character before the next structural
  // character but white space.
  std::size_t quote = at + 1 < count_ ? index_[at + 1] : size_;
  do --quote;
  while (line_[quote] != '"');
  return {reinterpret_cast<const char*>(line_ + start), quote - start};
}

inline ScanValue::Type ScanValue::type() const {
  switch (scan_->char_at(at_)) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't':
    case 'f': return Type::Bool;
    case 'n': return Type::Null;
    default: return Type::Number;
  }
}

inline std::string_view ScanValue::text() const { return scan_->text_at(at_); }

inline bool ScanValue::boolean() const { return scan_->char_at(at_) == 't'; }

inline ScanValue::Range<ScanValue::MemberIterator> ScanValue::members() const {
  const std::uint32_t close = scan_->close_[at_];
  return {MemberIterator(scan_, at_ + 1 == close ? close : at_ + 1), MemberIterator(scan_, close)};
}

inline ScanValue::Range<ScanValue::ItemIterator> ScanValue::items() const {
  const std::uint32_t close = scan_->close_[at_];
  return {ItemIterator(scan_, at_ + 1 == close ? close : at_ + 1), ItemIterator(scan_, close)};
}

inline std::string_view ScanValue::MemberIterator::raw_key() const { return scan_->raw_text_at(at_); }

inline ScanValue::MemberIterator& ScanValue::MemberIterator::operator++() {
  const std::uint32_t end = scan_->end_of(at_ + 2);
  at_ = scan_->char_at(end) == ',' ? end + 1 : end;
  return *this;
}

inline ScanValue::ItemIterator& ScanValue::ItemIterator::operator++() {
  const std::uint32_t end = scan_->end_of(at_);
  at_ = scan_->char_at(end) == ',' ? end + 1 : end;
  return *this;
}

inline std::string_view LineScan::decoded(std::string_view raw) const {
#ifdef __SSE2__
  // Most texts read are keys and short values: one comparison of 16 bytes
  // rather than a call. The line's padding makes them readable.
  if (raw.size() <= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data()));
    auto marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    if (texts_unchecked_) marked |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    return marked & ((1u << raw.size()) - 1) ? decoded_slowly(raw) : raw;
  }
#endif
  return decoded_slowly(raw);
}

namespace detail {
// The checks this machine can run, byte by byte first; for tests.
std::vector<EscapeCheck> escape_checks();
// The escape check alone; for tests. text needs 64 readable bytes past its
// end. exact is set when a \u escape names a surrogate.
bool escapes_valid(std::string_view text, EscapeCheck check, bool& exact);
}  // namespace detail

}  // namespace tracker_core::agent_logs
