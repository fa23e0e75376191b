#pragma once
// The page's build output, compiled into the program: every file Brotli-
// compressed and found by its path from the page's root ("/index.html",
// "/assets/index-….js"). The table itself is generated at build time by
// tools/embed-assets.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvane_lib::context {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;  // for the response header
  std::string_view compressed;    // Brotli (RFC 7932)
  std::size_t size;               // bytes once decompressed
};

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The content-security source of each embedded script: "'sha256-" + Base64
// of the SHA-256 of the script's bytes + "'".
std::span<const std::string_view> script_hashes();

// The file at exactly this path (no query, no fragment), or null.
const EmbeddedAsset* find_asset(std::string_view path);

// The file's bytes, or why they couldn't be restored.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

}  // namespace quorvane_lib::context
