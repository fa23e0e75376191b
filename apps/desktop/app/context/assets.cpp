#include "apps/desktop/app/context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace quorvane_lib::context {

const EmbeddedAsset* find_asset(std::string_view path) {
  const auto assets = embedded_assets();
  const auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  size_t size = bytes.size();
  const auto result =
      BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                              &size, reinterpret_cast<uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return std::unexpected("the embedded file " + std::string(asset.path) + " is damaged");
  }
  return bytes;
}

}  // namespace quorvane_lib::context
