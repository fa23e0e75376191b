#pragma once
// Strict reading of JSON records and compact writing.
//
// Reading: the whole document is validated (simdjson); a record's fields are
// read in one pass. A listed key given twice, a value of the wrong type, a
// fraction or exponent where a whole number is wanted, a negative where the
// field is unsigned and any value out of the field's range fail the record.
// Null fits only a std::optional field (none); null for a list fails, as
// records write an empty list as [] (json_scalars.h says why log lines
// differ). Unknown keys are skipped. Records may accept their positional
// array form.
//
// Why two reading layers: this one serves the records the app and the server
// exchange (settings, the store's meta values, the rule documents). They are
// few, read now and then, and a failure is logged, so it reads keys by name,
// copies texts into owned records and says which key failed and why. The log
// readers (agent_logs/line_record.h) read millions of lines of outside JSON
// where a failure only skips the line: key tables resolved at compile time,
// texts viewed in the parser's memory, one reused parser per thread, no error
// texts. Both take every scalar through json_scalars.h, so they agree on what
// fits.
//
// Writing: nlohmann::ordered_json keeps keys in the order they were set.

#include <simdjson.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tracker-core/json_fwd.h"
#include "tracker-core/json_scalars.h"

namespace tracker_core::json {

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string write(const Out& value);

// The value, or JSON null when there is none.
template <class T>
Out or_null(const std::optional<T>& value) {
  return value ? Out(*value) : Out(nullptr);
}

// Owns a parser and the last document parsed with it. Values stay valid
// until the next parse on the same Document.
class Document {
 public:
  std::expected<Value, Error> parse(std::string_view text);

 private:
  simdjson::dom::parser parser_;
};

template <class T>
bool read_value(Value v, T& out, std::string& err);

// Reads the fields of one record. The first failure sticks; later reads do
// nothing, so a record reads its fields then checks ok() once.
class Reader {
 public:
  // An object; or, when positions are given, also an array whose items are
  // the listed keys in order (missing trailing items count as absent).
  explicit Reader(Value v, std::initializer_list<std::string_view> positions = {});

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_.empty() ? "invalid record" : error_}; }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // The value of a key, or none when absent. A key given twice fails.
  std::optional<Value> find(std::string_view key);
  bool has(std::string_view key) { return find(key).has_value(); }

  // Absent: fails. Present: read into out.
  template <class T>
  Reader& required(std::string_view key, T& out) {
    if (!ok()) return *this;
    auto v = find(key);
    if (!ok()) return *this;
    if (!v) {
      fail("missing key \"" + std::string(key) + "\"");
      return *this;
    }
    read_into(key, *v, out);
    return *this;
  }

  // Absent: out keeps its value (the default). Present: read into out.
  template <class T>
  Reader& optional(std::string_view key, T& out) {
    if (!ok()) return *this;
    auto v = find(key);
    if (ok() && v) read_into(key, *v, out);
    return *this;
  }

 private:
  template <class T>
  void read_into(std::string_view key, Value v, T& out) {
    std::string err;
    if (!read_value(v, out, err)) fail("key \"" + std::string(key) + "\": " + err);
  }

  std::vector<std::pair<std::string_view, Value>> fields_;
  std::vector<std::string_view> positions_;
  bool positional_ = false;
  std::string error_;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// How a failed list item is named in the error: its position, and its "id"
// when it has a short printable one, so a log line can point at the record.
std::string item_name(std::size_t index, Value item);

// Whether a scalar fits its check; a misfit becomes the error text.
inline bool fits(Fit fit, std::string& err) {
  if (fit == Fit::Ok) return true;
  err = fit_error(fit);
  return false;
}
}  // namespace detail

// Reads one JSON value into a field. Records provide
//   bool read_json(json::Value, T&, std::string& err)
// in their own namespace; it is found by argument-dependent lookup.
template <class T>
bool read_value(Value v, T& out, std::string& err) {
  if constexpr (std::is_same_v<T, bool>) {
    return detail::fits(read_bool(v, out), err);
  } else if constexpr (std::is_integral_v<T>) {
    return detail::fits(read_whole(v, out), err);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (!detail::fits(read_number(v, d), err)) return false;
    out = static_cast<T>(d);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string_view s;
    if (!detail::fits(read_text(v, s), err)) return false;
    out = std::string(s);
    return true;
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (detail::is_vector<T>::value) {
    // Null is not a list here (see the top of this file).
    if (!v.is_array()) {
      err = "not a list";
      return false;
    }
    T items;
    std::size_t i = 0;
    simdjson::dom::array array;
    if (v.get_array().get(array)) return false;
    for (Value item : array) {
      typename T::value_type inner{};
      if (!read_value(item, inner, err)) {
        err = detail::item_name(i, item) + ": " + err;
        return false;
      }
      items.push_back(std::move(inner));
      ++i;
    }
    out = std::move(items);
    return true;
  } else {
    return read_json(v, out, err);
  }
}

// Reads an enumeration written as its text, through its parse function.
template <class E>
bool read_enum(Value v, E& out, std::string& err, std::optional<E> (*parse)(std::string_view), const char* what) {
  std::string_view text;
  if (!detail::fits(read_text(v, text), err)) return false;
  const auto e = parse(text);
  if (!e) {
    err = std::string("not ") + what;
    return false;
  }
  out = *e;
  return true;
}

// Parses text and reads it as T, with a parser made for this one text. The
// callers read a text now and then (a stored value, a rule document once),
// where the parser's set-up is small beside the rest of their work (see
// bench/json_bench); and a parser of its own cannot pull the document from
// under a record whose reader parses a text nested in it. To read many texts
// in a row, keep a Document.
template <class T>
std::expected<T, Error> parse(std::string_view text) {
  Document doc;
  auto v = doc.parse(text);
  if (!v) return std::unexpected(v.error());
  T out{};
  std::string err;
  if (!read_value(*v, out, err)) return std::unexpected(Error{std::move(err)});
  return out;
}

}  // namespace tracker_core::json
