#pragma once
// Store::meta and Store::set_meta, the typed reads and writes of the meta
// table. They are templates over the JSON library, so they live here rather
// than in store.h: only the files that read or write meta keys pay for it.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "apps/desktop/app/store/store.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {

namespace detail {

// The value's JSON form for the meta table; empty when it has none.
template <class T>
std::string meta_json(const T& value) noexcept {
  try {
    return tracker_core::json::write(tracker_core::json::Out(value));
  } catch (...) {
    return {};
  }
}

std::optional<tracker_core::json::Out> parse_any(const std::string& text) noexcept;

}  // namespace detail

template <class T>
Result<std::optional<T>> Store::meta(std::string_view key) {
  const std::optional<std::string> text = TRY(meta_text(key));
  if (!text) return std::optional<T>{};
  if constexpr (std::is_same_v<T, tracker_core::json::Out>) {
    return detail::parse_any(*text);
  } else {
    auto value = tracker_core::json::parse<T>(*text);
    if (!value) return std::optional<T>{};
    return std::optional<T>{std::move(*value)};
  }
}

template <class T>
Done Store::set_meta(std::string_view key, const T& value) {
  return set_meta_text(key, detail::meta_json(value));
}

}  // namespace quorvane_lib::store
