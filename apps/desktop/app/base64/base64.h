#pragma once
// Base64 with the standard alphabet, as pictures from the page and the
// update signatures carry it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_lib::base64 {

// Strict: "=" padding required, nothing else inside, and the unused bits of
// the last character zero, so each byte string has exactly one text.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

std::string encode(std::string_view bytes);

}  // namespace quorvane_lib::base64
