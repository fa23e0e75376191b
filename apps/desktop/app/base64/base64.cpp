#include "apps/desktop/app/base64/base64.h"

#include <sodium.h>

namespace quorvane_lib::base64 {

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // With padding required every valid text is whole groups of four.
  if (text.size() % 4 != 0) return std::nullopt;
  // The empty text is the empty byte string; libsodium must not be handed a
  // null buffer for it.
  if (text.empty()) return std::vector<std::uint8_t>{};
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
