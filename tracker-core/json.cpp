#include "tracker-core/json.h"

#include <algorithm>

#include "tracker-core/json_records.h"

namespace tracker_core::json {

std::string write(const Out& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<Value, Error> Document::parse(std::string_view text) {
  auto result = parser_.parse(text.data(), text.size(), true);
  if (result.error()) return std::unexpected(Error{std::string("invalid JSON: ") + simdjson::error_message(result.error())});
  return result.value_unsafe();
}

Reader::Reader(Value v, std::initializer_list<std::string_view> positions) : positions_(positions) {
  if (v.is_object()) {
    simdjson::dom::object object;
    if (v.get_object().get(object)) return;
    for (auto field : object) fields_.emplace_back(field.key, field.value);
  } else if (v.is_array() && !positions_.empty()) {
    positional_ = true;
    std::size_t i = 0;
    simdjson::dom::array array;
    if (v.get_array().get(array)) return;
    for (Value item : array) {
      if (i < positions_.size()) fields_.emplace_back(positions_[i], item);
      ++i;
    }
  } else {
    error_ = positions_.empty() ? "not an object" : "not an object or list";
  }
}

std::optional<Value> Reader::find(std::string_view key) {
  std::optional<Value> found;
  for (const auto& [k, v] : fields_) {
    if (k != key) continue;
    if (found) {
      fail("key \"" + std::string(key) + "\" given twice");
      return std::nullopt;
    }
    found = v;
  }
  return found;
}

namespace detail {

std::string item_name(std::size_t index, Value item) {
  std::string name = "item " + std::to_string(index);
  std::string_view id;
  if (!item.is_object() || item["id"].get_string().get(id)) return name;
  // Outside text goes into log lines: only a plain id is repeated.
  constexpr std::size_t MOST = 64;
  const bool plain = !id.empty() && id.size() <= MOST &&
                     std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
  if (plain) name += " (id \"" + std::string(id) + "\")";
  return name;
}

}  // namespace detail

bool is_record(Value v, const char* what, std::string& err) {
  if (v.is_object()) return true;
  err = std::string("invalid type: expected struct ") + what;
  return false;
}

bool done(const Reader& r, std::string& err) {
  if (!r.ok()) err = r.error();
  return r.ok();
}

}  // namespace tracker_core::json
