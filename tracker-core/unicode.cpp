#include "tracker-core/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tracker_core::unicode {

Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t ch = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, ch = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, ch = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, ch = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() - at < len) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    ch = (ch << 6) | (b & 0x3F);
  }
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return {0xFFFD, 1};
  return {ch, len};
}

void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

std::string repair_utf8(std::string_view text) {
  // Most texts (paths, keys, names) are ASCII, which needs no repair.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    // A well-formed U+FFFD takes three bytes; one byte of it means ill-formed.
    if (d.ch != 0xFFFD || d.len != 1) {
      out.append(text.substr(i, d.len));
      i += d.len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    for (++i; i < text.size() && continuation(i);) ++i;
  }
  return out;
}

bool is_white_space(char32_t ch) { return u_isUWhiteSpace(static_cast<UChar32>(ch)); }

bool is_alphanumeric(char32_t ch) {
  const auto c = static_cast<UChar32>(ch);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

std::string_view trim_end(std::string_view text) {
  // An ASCII byte is always a character of its own: a text that ends in one
  // other than white space keeps its end, without the walk below.
  if (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80 && last != ' ' && (last < '\t' || last > '\r')) return text;
  }
  // Walk forward (UTF-8 cannot be decoded backwards reliably when ill-formed)
  // and remember where the last non-space character ended.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    i += d.len;
    if (!is_white_space(d.ch)) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Decoded d = decode(text, start);
    if (!is_white_space(d.ch)) break;
    start += d.len;
  }
  return text.substr(start);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {
std::optional<std::string> lower_with(std::string_view text, icu::Edits* edits) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; a null locale would pick up the process's
  // default, and Turkish or Lithuanian rules would change the results.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            edits, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}
}  // namespace

std::string lower(std::string_view text) {
  auto out = lower_with(text, nullptr);
  return out ? std::move(*out) : std::string(text);
}

std::optional<std::string> lower_in_place(std::string_view text) {
  icu::Edits edits;
  auto out = lower_with(text, &edits);
  if (!out || out->size() != text.size()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto it = edits.getFineChangesIterator();
  while (it.next(status)) {
    if (it.oldLength() != it.newLength()) return std::nullopt;
  }
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode(text, i).len) ++n;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < n; ++count) end += decode(text, end).len;
  return text.substr(0, end);
}

std::string shortened(std::string_view text, std::size_t n) {
  const std::string_view kept = first_chars(text, n);
  std::string out(kept);
  if (kept.size() < text.size()) out += "\u2026";
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tracker_core::unicode
