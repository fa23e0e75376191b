#pragma once
// Program names made fit for display, storage and upload.

#include <optional>
#include <string>
#include <string_view>

namespace tracker_core::names {

// The white-space set of JavaScript's trim (U+0085 is not in it).
bool is_js_space(char32_t ch);

// Drops NUL characters, trims JavaScript white space and keeps at most 100
// UTF-16 code units, never splitting a character. None when nothing is left.
// Ill-formed UTF-8 comes out as U+FFFD.
std::optional<std::string> clean_name(std::string_view text);

}  // namespace tracker_core::names
