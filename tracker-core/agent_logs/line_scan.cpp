#include "tracker-core/agent_logs/line_scan.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "tracker-core/unicode.h"

namespace tracker_core::agent_logs {

namespace {

using scan::Digits;
using scan::MAX_DEPTH;
using scan::number_at;
using scan::number_form_at;
using scan::short_whole_at;
using scan::space_or_structural;
// Room the string decoder may write past a text's end.
constexpr std::size_t DECODE_SLACK = scan::Stage1::DECODE_SLACK;

// A literal inside a container: its letters, then white space or a
// structural character.
bool literal_at(const std::uint8_t* p, std::string_view word) {
  return std::memcmp(p, word.data(), word.size()) == 0 && space_or_structural(p[word.size()]);
}

// A literal that is the whole document, with remaining bytes from p on.
bool root_literal_at(const std::uint8_t* p, std::size_t remaining, std::string_view word) {
  if (remaining < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  return remaining == word.size() || space_or_structural(p[word.size()]);
}

bool primitive_at(const std::uint8_t* p) {
  ScanValue::Number n;
  switch (*p) {
    case '"': return true;  // its escapes are checked apart
    case 't': return literal_at(p, "true");
    case 'f': return literal_at(p, "false");
    case 'n': return literal_at(p, "null");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // The digits alone, without a leading 0, and then the number's end
      // make a number simdjson takes.
      const Digits d = short_whole_at(p);
      if (d.count > 0 && (p[0] != '0' || d.count == 1) && space_or_structural(p[d.count])) return true;
      return number_at(p, n) || number_form_at(p);
    }
    default: return false;
  }
}

// A value that is the whole document. A number is read from a copy ended by
// a space, as simdjson does.
bool root_primitive_at(const std::uint8_t* p, std::size_t remaining) {
  switch (*p) {
    case 't': return root_literal_at(p, remaining, "true");
    case 'f': return root_literal_at(p, remaining, "false");
    case 'n': return root_literal_at(p, remaining, "null");
    case '"': return true;
    default: break;
  }
  std::vector<std::uint8_t> copy(remaining + simdjson::SIMDJSON_PADDING, ' ');
  std::memcpy(copy.data(), p, remaining);
  ScanValue::Number n;
  return (*p == '-' || (*p >= '0' && *p <= '9')) && (number_at(copy.data(), n) || number_form_at(copy.data()));
}

}  // namespace

// ---- LineScan ----

LineScan::LineScan() : LineScan(scan::widest_pass()) {}
LineScan::LineScan(StructurePass pass) : pass_(pass), check_(scan::widest_escape_check()) {}
LineScan::~LineScan() = default;

bool LineScan::reserve(std::size_t capacity) {
  if (!stage1_.reserve(capacity)) {
    release();
    return false;
  }
  // As many indexes as simdjson's first stage may write.
  const std::size_t indexes = (capacity + 63) / 64 * 64 + 2 + 7;
  close_.reset(new (std::nothrow) std::uint32_t[indexes]);
  decoded_.reset(new (std::nothrow) std::uint8_t[capacity + DECODE_SLACK]);
  // The fused pass writes up to 16 places past the last one.
  if (pass_ == StructurePass::Fused) places_.reset(new (std::nothrow) std::uint32_t[indexes + scan::FUSED_OVERRUN]);
  if (!close_ || !decoded_ || (pass_ == StructurePass::Fused && !places_)) {
    release();
    return false;
  }
  capacity_ = capacity;
  return true;
}

void LineScan::release() {
  stage1_.release();
  places_.reset();
  close_.reset();
  decoded_.reset();
  spilled_.clear();
  capacity_ = 0;
  count_ = 0;
}

std::optional<ScanValue> LineScan::scan(const char* text, std::size_t size, Utf8 utf8) {
  line_ = reinterpret_cast<const std::uint8_t*>(text);
  size_ = size;
  decoded_used_ = 0;
  spilled_.clear();
  count_ = 0;
  // simdjson's first stage always checks the UTF-8.
  repair_when_read_ = utf8 == Utf8::Repair && pass_ == StructurePass::Fused;
  texts_unchecked_ = false;
  if (!stage1_.reserved() || size > capacity_) return std::nullopt;
  bool exact = false;
  if (!structure(pass_, check_, utf8, exact) || !walk()) {
    count_ = 0;
    return std::nullopt;
  }
  if (exact && !strings_valid()) return std::nullopt;
  return ScanValue(this, 0);
}

bool LineScan::structure(StructurePass pass, EscapeCheck check, Utf8 utf8, bool& exact) {
  if (pass == StructurePass::Fused) {
    index_ = places_.get();
    bool high = false;
    const bool found = scan::fused_structure(line_, size_, utf8, places_.get(), count_, exact, high);
    // Of a line all ASCII no text needs a look.
    if (utf8 == Utf8::Repair) texts_unchecked_ = high;
    return found;
  }
  if (!stage1_.find(line_, size_)) return false;
  index_ = stage1_.indexes();
  count_ = stage1_.count();
  return scan::escapes_valid(line_, size_, check, exact);
}

// simdjson's DOM walk without the building: the same grammar, the same
// depth limit (empty containers add no depth), the same numbers and
// literals. Records where each container closes.
bool LineScan::walk() {
  const std::uint32_t n = count_;
  if (n == 0) return false;
  const std::uint8_t* const line = line_;
  const std::uint32_t* const index = index_;
  std::uint32_t* const close = close_.get();
  const auto at = [&](std::uint32_t k) { return line[index[k]]; };

  std::uint32_t k = 0;
  if (at(0) != '{' && at(0) != '[') return n == 1 && root_primitive_at(line + index[0], size_ - index[0]);
  // The outer bracket must close the line before any number is read: a
  // number's digits then always end inside the line, at that bracket at the
  // latest. Unclosed, a number ending the line would be read on into the
  // bytes after it, which are only promised readable, not what they hold.
  if (at(n - 1) != (at(0) == '{' ? '}' : ']')) return false;

  std::uint32_t open[MAX_DEPTH];
  std::size_t depth = 0;
  std::uint8_t c = 0;

value:  // k is at a value
  c = at(k);
  if (c == '{' || c == '[') {
    const std::uint8_t end = c == '{' ? '}' : ']';
    if (k + 1 < n && at(k + 1) == end) {
      close[k] = k + 1;
      ++k;
      goto after_value;
    }
    if (depth + 1 >= MAX_DEPTH) return false;
    open[depth++] = k;
    if (++k >= n) return false;
    if (c == '[') goto value;
    goto key;
  }
  if (!primitive_at(line + index[k])) return false;

after_value:  // k is at a value's last index
  if (depth == 0) return k + 1 == n;
  if (++k >= n) return false;
  c = at(k);
  if (c == ',') {
    if (++k >= n) return false;
    if (at(open[depth - 1]) == '[') goto value;
    goto key;
  }
  if (c != (at(open[depth - 1]) == '{' ? '}' : ']')) return false;
  close[open[--depth]] = k;
  goto after_value;

key:  // k is at an object member's key
  if (at(k) != '"') return false;
  if (++k >= n || at(k) != ':') return false;
  if (++k >= n) return false;
  goto value;
}

// Every text checked by simdjson's own decoder, for lines whose escapes the
// quick check could not decide.
bool LineScan::strings_valid() {
  for (std::uint32_t k = 0; k < count_; ++k)
    if (line_[index_[k]] == '"' && !stage1_.decode(line_ + index_[k] + 1, decoded_.get())) return false;
  return true;
}

std::string_view LineScan::decoded_slowly(std::string_view raw) const {
  const std::string_view text = std::memchr(raw.data(), '\\', raw.size()) ? decoded_escaped(raw) : raw;
  // Decoding turns each escape into whole characters, and repair turns no
  // ASCII byte, so repairing the decoded text is decoding the repaired one.
  return texts_unchecked_ ? repaired(text) : text;
}

std::string_view LineScan::repaired(std::string_view text) const {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  const std::string fixed = unicode::repair_utf8(text);
  spilled_.emplace_back(new std::uint8_t[fixed.size() + DECODE_SLACK]);
  std::memcpy(spilled_.back().get(), fixed.data(), fixed.size());
  return {reinterpret_cast<const char*>(spilled_.back().get()), fixed.size()};
}

std::string_view LineScan::decoded_escaped(std::string_view raw_text) const {
  const char* raw = raw_text.data();
  const std::size_t length = raw_text.size();
  // A text is never longer decoded. The line's texts fit in the room for
  // them; one read again is decoded again, into room of its own.
  std::uint8_t* dst = decoded_.get() + decoded_used_;
  const bool fits = decoded_used_ + length <= capacity_;
  if (!fits) {
    spilled_.emplace_back(new std::uint8_t[length + DECODE_SLACK]);
    dst = spilled_.back().get();
  }
  const std::uint8_t* end = stage1_.decode(reinterpret_cast<const std::uint8_t*>(raw), dst);
  const std::size_t written = static_cast<std::size_t>(end - dst);
  if (fits) decoded_used_ += written;
  return {reinterpret_cast<const char*>(dst), written};
}

// ---- ScanValue ----

std::string_view ScanValue::raw() const {
  const LineScan& s = *scan_;
  const std::size_t start = s.index_[at_];
  std::size_t end = 0;
  switch (type()) {
    case Type::Object:
    case Type::Array: end = s.index_[s.close_[at_]] + 1; break;
    case Type::String: {
      const std::string_view inside = s.raw_text_at(at_);
      end = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(inside.data()) - s.line_) + inside.size() + 1;
      break;
    }
    default:
      // A number or a literal runs to the next structural character, white
      // space aside.
      end = at_ + 1 < s.count_ ? s.index_[at_ + 1] : s.size_;
      while (end > start && space_or_structural(s.line_[end - 1])) --end;
      break;
  }
  const std::string_view raw{reinterpret_cast<const char*>(s.line_ + start), end - start};
  return s.texts_unchecked_ ? s.repaired(raw) : raw;
}

ScanValue::Number ScanValue::number() const {
  Number n;
  const std::uint8_t* p = scan_->line_ + scan_->index_[at_];
  bool fits = false;
  if (scan_->count_ == 1) {
    // The whole document: read from a copy ended by a space.
    const std::size_t remaining = scan_->size_ - scan_->index_[at_];
    std::vector<std::uint8_t> copy(remaining + simdjson::SIMDJSON_PADDING, ' ');
    std::memcpy(copy.data(), p, remaining);
    fits = number_at(copy.data(), n);
  } else {
    // The walk has checked the number's form: digits not followed by a
    // fraction or an exponent are the whole number.
    const Digits d = short_whole_at(p);
    if (d.count > 0 && p[d.count] != '.' && (p[d.count] | 0x20) != 'e') {
      n.kind = Number::Kind::Signed;
      n.i = static_cast<std::int64_t>(d.value);
      return n;
    }
    fits = number_at(p, n);
  }
  // The form was checked: only its size can have failed the parser.
  if (!fits) n = Number{Number::Kind::OutOfRange};
  return n;
}

ScanValue::Member ScanValue::MemberIterator::operator*() const {
  const std::string_view raw = scan_->raw_text_at(at_);
  return Member{scan_->decoded(raw), raw, ScanValue(scan_, at_ + 2)};
}

std::vector<EscapeCheck> detail::escape_checks() {
  std::vector<EscapeCheck> checks{EscapeCheck::Bytewise};
  const EscapeCheck widest = scan::widest_escape_check();
  if (widest >= EscapeCheck::Avx2) checks.push_back(EscapeCheck::Avx2);
  if (widest >= EscapeCheck::Avx512) checks.push_back(EscapeCheck::Avx512);
  return checks;
}

std::vector<StructurePass> detail::structure_passes() {
  std::vector<StructurePass> passes{StructurePass::Separate};
  if (scan::widest_pass() == StructurePass::Fused) passes.push_back(StructurePass::Fused);
  return passes;
}

std::optional<std::vector<std::uint32_t>> detail::structure(std::string_view text, StructurePass pass, bool& exact) {
  LineScan scan(pass);
  if (!scan.reserve(std::max<std::size_t>(text.size(), 1))) return std::nullopt;
  scan.line_ = reinterpret_cast<const std::uint8_t*>(text.data());
  scan.size_ = text.size();
  if (text.empty() || !scan.structure(pass, EscapeCheck::Bytewise, Utf8::Refuse, exact)) return std::nullopt;
  return std::vector<std::uint32_t>(scan.index_, scan.index_ + scan.count_);
}

bool detail::escapes_valid(std::string_view text, EscapeCheck check, bool& exact) {
  return scan::escapes_valid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), check, exact);
}

}  // namespace tracker_core::agent_logs
