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

enum class Kind { Text, Flag, Whole, Number, Prompt, NoteInput, Draft };

// An argument type of the table: its kind, and whether it may be missing or
// null (a trailing "?").
struct Type {
  Kind kind;
  bool optional;
};

// The table's text for a type; none for a text the program does not know.
constexpr std::optional<Type> parse_type(std::string_view text) {
  const bool optional = text.ends_with('?');
  if (optional) text.remove_suffix(1);
  constexpr std::pair<std::string_view, Kind> KINDS[] = {
      {"text", Kind::Text},     {"flag", Kind::Flag},           {"whole", Kind::Whole}, {"number", Kind::Number},
      {"Prompt", Kind::Prompt}, {"NoteInput", Kind::NoteInput}, {"Draft", Kind::Draft},
  };
  for (const auto& [name, kind] : KINDS) {
    if (name == text) return Type{kind, optional};
  }
  return std::nullopt;
}

template <Kind>
struct ValueOf;
template <>
struct ValueOf<Kind::Text> {
  using type = std::string;
};
template <>
struct ValueOf<Kind::Flag> {
  using type = bool;
};
template <>
struct ValueOf<Kind::Whole> {
  using type = std::uint32_t;
};
template <>
struct ValueOf<Kind::Number> {
  using type = double;
};
template <>
struct ValueOf<Kind::Prompt> {
  using type = tracker_core::Prompt;
};
template <>
struct ValueOf<Kind::NoteInput> {
  using type = quick_note::NoteInput;
};
template <>
struct ValueOf<Kind::Draft> {
  using type = quick_note::Draft;
};

// The C++ type of a table type: its value, or an optional one.
template <Kind KIND, bool OPTIONAL>
using CppType = std::conditional_t<OPTIONAL, std::optional<typename ValueOf<KIND>::type>, typename ValueOf<KIND>::type>;

// The C++ type of the I-th argument of a row (a constant array of
// Argument). An unknown text throws, which stops the build here.
template <const auto& ROW, std::size_t I>
using ArgumentType = CppType<parse_type(ROW[I].type).value().kind, parse_type(ROW[I].type).value().optional>;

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
