#pragma once
// The C++ type of each argument type the command table writes, and the
// reading of a command's arguments into them.
//
// The table names an argument's type in text, as the page's table does
// ("text", "whole?", ...). Each text stands for one C++ type at compile
// time, and a command's handler takes its row's arguments as parameters of
// exactly those types, in the row's order: a handler that differs from its
// row, or a row with a type this file does not know, does not build. Only
// commands.cpp and its tests include this.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/quick_note/quick_note.h"
#include "tracker-core/json.h"
#include "tracker-core/schedule.h"

namespace quorvane_lib::commands::arguments {

namespace json = tracker_core::json;

// The table's value types, and their C++ types in the same order.
inline constexpr std::string_view VALUE_TYPES[] = {"text",   "flag",      "whole", "number",
                                                   "Prompt", "NoteInput", "Draft"};
using CppValues = std::tuple<std::string, bool, std::uint32_t, double, tracker_core::Prompt, quick_note::NoteInput,
                             quick_note::Draft>;
static_assert(std::size(VALUE_TYPES) == std::tuple_size_v<CppValues>);

// An argument type of the table: its value type's place in VALUE_TYPES, and
// whether it may be missing or null (a trailing "?").
struct Type {
  std::size_t value;
  bool optional;
};

// The table's text for a type; none for a text the program does not know.
constexpr std::optional<Type> parse_type(std::string_view text) {
  const bool optional = text.ends_with('?');
  if (optional) text.remove_suffix(1);
  for (std::size_t i = 0; i < std::size(VALUE_TYPES); ++i) {
    if (VALUE_TYPES[i] == text) return Type{i, optional};
  }
  return std::nullopt;
}

// The C++ type of a table type: its value, or an optional one.
template <std::size_t VALUE, bool OPTIONAL>
using CppType = std::conditional_t<OPTIONAL, std::optional<std::tuple_element_t<VALUE, CppValues>>,
                                   std::tuple_element_t<VALUE, CppValues>>;

// The C++ type of the I-th argument of a row (a constant array of
// Argument). An unknown text throws, which stops the build here.
template <const auto& ROW, std::size_t I>
using ArgumentType = CppType<parse_type(ROW[I].type).value().value, parse_type(ROW[I].type).value().optional>;

template <const auto& ROW, class = std::make_index_sequence<std::size(ROW)>>
struct RowTypes;
template <const auto& ROW, std::size_t... Is>
struct RowTypes<ROW, std::index_sequence<Is...>> {
  using type = std::tuple<ArgumentType<ROW, Is>...>;
};

// The values of a row's arguments, in its order.
template <const auto& ROW>
using Values = typename RowTypes<ROW>::type;

// What a handler takes after the context, each without const or reference.
template <class F>
struct Parameters;
template <class R, class... Ps>
struct Parameters<R (*)(const Context&, Ps...)> {
  using type = std::tuple<std::remove_cvref_t<Ps>...>;
};

// Whether a handler takes exactly its row's arguments.
template <const auto& ROW, auto HANDLER>
inline constexpr bool takes_row = std::is_same_v<typename Parameters<decltype(HANDLER)>::type, Values<ROW>>;

// Reads a present, non-null value of an argument; err says why it does not fit.
template <class T>
bool read_present(json::Value v, T& out, std::string& err) {
  if constexpr (std::is_same_v<T, tracker_core::Prompt>) {
    return json::read_enum(v, out, err, tracker_core::parse_prompt, "a known prompt");
  } else if constexpr (std::is_same_v<T, quick_note::NoteInput> || std::is_same_v<T, quick_note::Draft>) {
    // The records also read their list form, which the page never sends.
    if (!v.is_object()) {
      err = "not an object";
      return false;
    }
    return json::read_value(v, out, err);
  } else {
    return json::read_value(v, out, err);
  }
}

// Reads one argument of an object: a missing or null value leaves an
// optional one empty. problem says why it could not be read.
template <class T>
bool read_argument(json::Reader& object, const Argument& argument, T& out, std::string& problem) {
  auto v = object.find(argument.key);
  if (!object.ok()) {
    problem = "given twice";
    return false;
  }
  if (!v || v->is_null()) {
    if constexpr (json::detail::is_optional<T>::value) {
      return true;
    } else {
      problem = "missing";
      return false;
    }
  }
  if constexpr (json::detail::is_optional<T>::value) {
    typename T::value_type value{};
    if (!read_present(*v, value, problem)) return false;
    out = std::move(value);
    return true;
  } else {
    return read_present(*v, out, problem);
  }
}

}  // namespace quorvane_lib::commands::arguments
