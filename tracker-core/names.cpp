#include "tracker-core/names.h"

#include <cstddef>

#include "tracker-core/unicode.h"

namespace tracker_core::names {

namespace {
// The page counts name lengths as JavaScript does, in UTF-16 code units.
constexpr std::size_t MAX_UNITS = 100;
}  // namespace

bool is_js_space(char32_t ch) {
  return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) ||
         ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F || ch == 0x3000 || ch == 0xFEFF;
}

std::optional<std::string> clean_name(std::string_view text) {
  // Decode once, leaving out NULs.
  std::u32string chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = unicode::decode(text, i);
    i += d.len;
    if (d.ch != 0) chars.push_back(d.ch);
  }

  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_js_space(chars[begin])) ++begin;
  while (end > begin && is_js_space(chars[end - 1])) --end;

  std::size_t units = 0;
  std::size_t cut = begin;
  while (cut < end) {
    const std::size_t w = chars[cut] > 0xFFFF ? 2 : 1;
    if (units + w > MAX_UNITS) break;
    units += w;
    ++cut;
  }
  // The cut may have left a space at the end.
  while (cut > begin && is_js_space(chars[cut - 1])) --cut;
  if (cut == begin) return std::nullopt;

  std::string out;
  out.reserve(cut - begin);
  for (std::size_t i = begin; i < cut; ++i) unicode::append_utf8(out, chars[i]);
  return out;
}

}  // namespace tracker_core::names
