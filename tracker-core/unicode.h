#pragma once
// Unicode helpers over UTF-8 text, backed by ICU: decoding, the White_Space
// and alphanumeric tests, and full (locale-independent) lower-casing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tracker_core::unicode {

struct Decoded {
  char32_t ch;      // U+FFFD for an ill-formed sequence
  std::size_t len;  // bytes taken: 1 for an ill-formed byte
};

// The character that starts at byte `at` (which must be < text.size()).
Decoded decode(std::string_view text, std::size_t at);

void append_utf8(std::string& out, char32_t ch);

// The text with every ill-formed sequence replaced by one U+FFFD; a broken
// sequence's continuation bytes go with it.
std::string repair_utf8(std::string_view text);

// White_Space property.
bool is_white_space(char32_t ch);
// Alphabetic property, or a number (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t ch);

// Trims White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full lower-casing with the root locale's rules (final sigma included).
std::string lower(std::string_view text);

// The lower-cased text when every character keeps its byte length in it, so
// that a byte position found in the result is the same position in the text;
// none otherwise.
std::optional<std::string> lower_in_place(std::string_view text);

// ASCII letters only; every other byte is kept. For names and keys that are
// ASCII by definition (schemes, file suffixes, keys), where full lower-casing
// would be wrong or wasted.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// Number of characters (ill-formed bytes count one each).
std::size_t char_count(std::string_view text);

// The first n characters, counted as char_count does: a cut never splits one.
std::string_view first_chars(std::string_view text, std::size_t n);
// The same for showing: "…" follows when something was cut off.
std::string shortened(std::string_view text, std::size_t n);

}  // namespace tracker_core::unicode
