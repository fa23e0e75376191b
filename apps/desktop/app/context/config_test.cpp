#include "apps/desktop/app/context/config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace quorvane_lib::context {
namespace {

constexpr std::string_view BASE_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: ipc://localhost";

TEST(ContentSecurityPolicy, AllowsTheEmbeddedScriptsOnlyInDocuments) {
  EXPECT_EQ(content_security_policy(), BASE_POLICY);
  ASSERT_EQ(script_hashes().size(), 1u);
  EXPECT_EQ(content_security_policy_for(*find_asset("/index.html")),
            std::string(BASE_POLICY) + "; script-src 'self' " + std::string(script_hashes()[0]));
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path != "/index.html") {
      EXPECT_EQ(content_security_policy_for(asset), BASE_POLICY) << asset.path;
    }
  }
}

TEST(PagePermissions, GrantEachWindowOnlyItsShellCommands) {
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "shell:listen", true},          {"note", "shell:listen", true},
      {"main", "shell:unlisten", true},        {"note", "shell:unlisten", true},
      {"main", "shell:set_theme", true},       {"note", "shell:set_theme", true},
      {"main", "shell:start_dragging", true},  {"note", "shell:start_dragging", true},
      {"main", "shell:toggle_maximize", true}, {"note", "shell:toggle_maximize", false},
      {"main", "shell:clipboard_picture", false}, {"note", "shell:clipboard_picture", true},
      {"main", "shell:close", false},          {"main", "shell:set_size", false},
      {"main", "shell:notify", false},         {"main", "shell:open_url", false},
      {"Main", "shell:listen", false},         {"other", "shell:listen", false},
      {"", "shell:listen", false},             {"main", "status", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_may_call(c.window, c.command), c.allowed) << c.window << " " << c.command;
  }
}

TEST(PagePermissions, CoverExactlyTheShellCommandsOfThePagesTable) {
  std::ifstream in(QUORVANE_COMMAND_TABLE);
  const auto table = nlohmann::json::parse(in);
  std::set<std::string> listed;
  for (const auto& row : table.at("shellCommands")) listed.insert(row.at("name").get<std::string>());
  EXPECT_EQ(listed.size(), 6u);
  for (const std::string& command : listed)
    EXPECT_TRUE(page_may_call("main", command) || page_may_call("note", command)) << command;
}

TEST(Updater, KeyIsABase64MinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view key = updater().pubkey;
  EXPECT_EQ(key.size(), 152u);
  std::string file(key.size(), '\0');
  size_t size = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), key.data(), key.size(),
                              nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(size);
  const size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  const std::string line = file.substr(newline + 1, file.size() - newline - 2);
  EXPECT_EQ(file.back(), '\n');
  unsigned char raw[64];
  size_t raw_size = 0;
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &raw_size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(raw_size, 42u);  // "Ed", the key id, the Ed25519 key
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(raw), 2), "Ed");
}

}  // namespace
}  // namespace quorvane_lib::context
