#pragma once
// Numbers as the scanner checks and reads them: the short whole numbers most
// numbers in logs are (counts, moments in milliseconds) at once, any other
// by simdjson's own parser, and one too large for that parser by its form.

#include <cstddef>
#include <cstdint>

#include "tracker-core/agent_logs/scan/simdjson_internals.h"

namespace tracker_core::agent_logs::scan {

// A number as simdjson's DOM holds it: a whole number in the signed 64-bit
// range, a whole number above it, or any other number as a double. Unlike
// the DOM, a line may hold a number that fits none of them (1e400, a whole
// number of 21 digits): it is valid JSON, and what it is worth is left to
// the field that reads it.
struct Number {
  enum class Kind : std::uint8_t { Signed, Unsigned, Double, OutOfRange };
  Kind kind = Kind::Signed;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// Takes the number simdjson's number parser reads. The parser may write
// through a copy of it, so it points at the result.
struct NumberSink {
  Number* n;
  void append_s64(std::int64_t v) {
    n->kind = Number::Kind::Signed;
    n->i = v;
  }
  void append_u64(std::uint64_t v) {
    n->kind = Number::Kind::Unsigned;
    n->u = v;
  }
  void append_double(double v) {
    n->kind = Number::Kind::Double;
    n->d = v;
  }
  void skip_double() {}
};

// The number at p, which must be followed by white space or a structural
// character; false when simdjson's parser refuses it.
inline bool number_at(const std::uint8_t* p, Number& n) {
  NumberSink sink{&n};
  return parse_number(p, sink);
}

// A number as JSON writes it, however large: an optional minus, 0 or digits
// not led by 0, an optional fraction, an optional exponent, then white space
// or a structural character. Asked only of numbers simdjson's parser
// refused, to tell those too large for it from those miswritten.
inline bool number_form_at(const std::uint8_t* p) {
  const auto digits = [&p] {
    const std::uint8_t* const start = p;
    while (static_cast<unsigned>(*p - '0') <= 9u) ++p;
    return p != start;
  };
  if (*p == '-') ++p;
  if (*p == '0') ++p;
  else if (!digits()) return false;
  if (*p == '.' && (++p, !digits())) return false;
  if ((*p | 0x20) == 'e') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!digits()) return false;
  }
  return space_or_structural(*p);
}

// Most numbers in logs are whole, positive and short (counts, moments): of
// one of 1 to 18 digits, the count of its digits and the value, which fits
// the signed range; 0 for any other number, which takes simdjson's parser.
// What follows the digits is not looked at.
struct Digits {
  std::size_t count = 0;
  std::uint64_t value = 0;
};
inline Digits short_whole_at(const std::uint8_t* p) {
  Digits d;
  while (d.count < 19 && static_cast<unsigned>(p[d.count] - '0') <= 9u) d.value = d.value * 10 + (p[d.count++] - '0');
  if (d.count > 18) d.count = 0;
  return d;
}

}  // namespace tracker_core::agent_logs::scan
