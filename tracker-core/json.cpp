#include "tracker-core/json.h"

namespace tracker_core::json {

std::string write(const Out& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    }
    bool valid = len != 0 && i + len <= n;
    std::uint32_t cp = len ? (c & (0x7F >> len)) : 0;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skip the continuation bytes of the broken sequence with it.
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
    }
  }
  return out;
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

}  // namespace tracker_core::json
