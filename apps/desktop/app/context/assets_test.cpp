#include "apps/desktop/app/context/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace quorvane_lib::context {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string csp_hash_of(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(EmbeddedAssets, HoldEveryFileOfThePageBuildByteForByte) {
  const fs::path dist = QUORVANE_PAGE_DIST;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const EmbeddedAsset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_file(entry.path())) << path;
    EXPECT_LT(asset->compressed.size(), asset->size + 16) << path;
  }
  EXPECT_EQ(embedded_assets().size(), files);
  ASSERT_NE(find_asset("/index.html"), nullptr);
  EXPECT_EQ(find_asset("/index.html")->content_type, "text/html; charset=utf-8");
}

TEST(EmbeddedAssets, CarryTheHashOfEachScriptAsEmbedded) {
  ASSERT_EQ(sodium_init() >= 0, true);
  size_t scripts = 0;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    ++scripts;
    EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8");
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes);
    EXPECT_NE(std::ranges::find(script_hashes(), csp_hash_of(*bytes)), script_hashes().end()) << asset.path;
    // The document loads this script by its absolute path.
    EXPECT_NE(decompress(*find_asset("/index.html"))->find("src=\"" + std::string(asset.path) + "\""),
              std::string::npos);
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(script_hashes().size(), scripts);
}

// The document fetches the first view's fonts ahead of its layout: each
// one it preloads must be embedded, a font, and one the stylesheet uses,
// else the fetch is an error or wasted.
TEST(EmbeddedAssets, TheDocumentPreloadsOnlyEmbeddedFontsTheStylesheetUses) {
  const std::string index = *decompress(*find_asset("/index.html"));
  std::string styles;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path.ends_with(".css")) styles += *decompress(asset);
  }
  ASSERT_FALSE(styles.empty());
  const std::regex preload(R"re(<link\s+rel="preload"\s+as="font"\s+type="font/woff2"\s+crossorigin\s+href="([^"]+)")re");
  size_t fonts = 0;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), preload); it != std::sregex_iterator(); ++it) {
    ++fonts;
    const std::string path = (*it)[1];
    const EmbeddedAsset* font = find_asset(path);
    ASSERT_NE(font, nullptr) << path;
    EXPECT_EQ(font->content_type, "font/woff2") << path;
    EXPECT_NE(styles.find("url(" + path + ")"), std::string::npos) << path;
  }
  EXPECT_EQ(fonts, 2u);
}

TEST(EmbeddedAssets, AreFoundOnlyByTheirExactPath) {
  for (std::string_view path : {"", "/", "index.html", "/index.html?window=note", "/INDEX.HTML", "/assets",
                                "/assets/", "/../index.html", "//index.html"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, ADamagedFileIsAnErrorNotGarbage) {
  const EmbeddedAsset& index = *find_asset("/index.html");
  const EmbeddedAsset cases[] = {
      {"/broken", "text/plain", "not brotli at all", 17},
      {"/short", "text/plain", index.compressed.substr(0, index.compressed.size() / 2), index.size},
      {"/longer-than-said", "text/plain", index.compressed, index.size - 1},
      {"/shorter-than-said", "text/plain", index.compressed, index.size + 1},
  };
  for (const EmbeddedAsset& asset : cases) {
    auto bytes = decompress(asset);
    ASSERT_FALSE(bytes) << asset.path;
    EXPECT_EQ(bytes.error(), "the embedded file " + std::string(asset.path) + " is damaged");
  }
}

}  // namespace
}  // namespace quorvane_lib::context
