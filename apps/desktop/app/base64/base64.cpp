#include "apps/desktop/app/base64/base64.h"

#include <sodium.h>

namespace quorvane_lib::base64 {
namespace {

// The standard alphabet and its padding. Checked here because some
// libsodium versions (Debian's 1.0.18) decode every byte from 0x80 up as
// '/', which would make junk a second text for the same bytes.
bool in_alphabet(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // With padding required every valid text is whole groups of four.
  if (text.size() % 4 != 0) return std::nullopt;
  // The empty text is the empty byte string; libsodium must not be handed a
  // null buffer for it.
  if (text.empty()) return std::vector<std::uint8_t>{};
  for (const char c : text)
    if (!in_alphabet(c)) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace quorvane_lib::base64
