#pragma once
// The checks both JSON reading layers make on one scalar value: its JSON type
// and, for whole numbers, the field's range. json.h (records) and
// agent_logs/line_record.h (log lines) read every boolean, number and string
// through these, so a value fits or fails alike in both; records turn a
// misfit into their error text, log lines only skip the line.
//
// Null is a JSON type of its own and fits none of these. In both layers
// std::optional<T> reads null as none. Lists are where the layers differ on
// purpose: records (ours and the server's) never write null for a list, so
// there it is a value of the wrong type; the coding agents write null for a
// list with nothing in it (Claude Code's "iterations", Gemini CLI's
// "toolCalls"), so a log line's list reads null as empty.

#include <simdjson.h>

#include <concepts>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tracker_core::json {

// Whether a value fits its field, and why not.
enum class Fit : std::uint8_t { Ok, NotBool, NotNumber, NotWhole, Negative, OutOfRange, NotString };

constexpr std::string_view fit_error(Fit fit) {
  switch (fit) {
    case Fit::Ok: return "";
    case Fit::NotBool: return "not true or false";
    case Fit::NotNumber: return "not a number";
    case Fit::NotWhole: return "not a whole number";
    case Fit::Negative: return "negative where none is allowed";
    case Fit::OutOfRange: return "number out of range";
    case Fit::NotString: return "not a string";
  }
  return "";
}

inline Fit read_bool(simdjson::dom::element v, bool& out) {
  if (!v.is_bool()) return Fit::NotBool;
  out = v.get_bool().value_unsafe();
  return Fit::Ok;
}

// A whole number in T's range. A number written with a fraction or an
// exponent is not whole, even when its value is (simdjson reads 1.0 and 1e3
// as doubles).
template <std::integral T>
  requires(!std::same_as<T, bool>)
Fit read_whole(simdjson::dom::element v, T& out) {
  switch (v.type()) {
    case simdjson::dom::element_type::INT64: {
      const std::int64_t n = v.get_int64().value_unsafe();
      if (!std::in_range<T>(n)) return n < 0 && std::unsigned_integral<T> ? Fit::Negative : Fit::OutOfRange;
      out = static_cast<T>(n);
      return Fit::Ok;
    }
    case simdjson::dom::element_type::UINT64: {
      const std::uint64_t n = v.get_uint64().value_unsafe();
      if (!std::in_range<T>(n)) return Fit::OutOfRange;
      out = static_cast<T>(n);
      return Fit::Ok;
    }
    case simdjson::dom::element_type::DOUBLE: return Fit::NotWhole;
    default: return Fit::NotNumber;
  }
}

// Any number; whole numbers are converted.
inline Fit read_number(simdjson::dom::element v, double& out) {
  switch (v.type()) {
    case simdjson::dom::element_type::INT64: out = static_cast<double>(v.get_int64().value_unsafe()); return Fit::Ok;
    case simdjson::dom::element_type::UINT64: out = static_cast<double>(v.get_uint64().value_unsafe()); return Fit::Ok;
    case simdjson::dom::element_type::DOUBLE: out = v.get_double().value_unsafe(); return Fit::Ok;
    default: return Fit::NotNumber;
  }
}

// A string, viewed in the parser's memory.
inline Fit read_text(simdjson::dom::element v, std::string_view& out) {
  if (!v.is_string()) return Fit::NotString;
  out = v.get_string().value_unsafe();
  return Fit::Ok;
}

}  // namespace tracker_core::json
