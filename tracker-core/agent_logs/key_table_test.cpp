#include "tracker-core/agent_logs/key_table.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace tracker_core::agent_logs {
namespace {

// Against the standard map, over enough keys to grow the table and fill
// several pieces of entries and keys, with keys of every length from empty
// to longer than a key piece.
TEST(KeyTable, AgreesWithAMap) {
  KeyTable<std::uint64_t> table;
  std::unordered_map<std::string, std::uint64_t> map;
  const auto key_of = [](std::size_t i) {
    if (i % 1000 == 999) return std::string(40'000 + i, static_cast<char>('a' + i % 26));
    return std::to_string(i * 7919) + "." + std::string(i % 70, 'k');
  };
  for (std::size_t i = 0; i < 5000; ++i) {
    const std::string key = key_of(i);
    EXPECT_EQ(table.find(key), nullptr) << i;
    table[key] += i + 1;
    map[key] += i + 1;
  }
  table[""] = 3;
  map[""] = 3;
  // Again: every key is found, none added.
  for (std::size_t i = 0; i < 5000; i += 3) {
    const std::string key = key_of(i);
    table[key] += 10;
    map[key] += 10;
  }
  ASSERT_EQ(table.size(), map.size());
  for (const auto& [key, value] : map) {
    ASSERT_TRUE(table.contains(key)) << key.substr(0, 40);
    EXPECT_EQ(*table.find(key), value) << key.substr(0, 40);
  }
  EXPECT_FALSE(table.contains("absent"));
  EXPECT_FALSE(KeyTable<int>().contains(""));
}

}  // namespace
}  // namespace tracker_core::agent_logs
