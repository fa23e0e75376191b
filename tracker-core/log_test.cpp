#include "tracker-core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::log {
namespace {

using tracker_core::testing::LoggerReset;
using tracker_core::testing::TempFolder;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, LineFormat) {
  // 2024-06-01T09:05:07.900Z
  EXPECT_EQ(format_line(1'717'232'707'900, "tracker_core::clock", Level::Warn, "hello"),
            "[2024-06-01][09:05:07][tracker_core::clock][WARN] hello");
  EXPECT_EQ(format_line(-1, "t", Level::Info, "m"), "[1969-12-31][23:59:59][t][INFO] m");
}

TEST(Log, FileStaysUnderLimitAndStartsAnew) {
  const TempFolder folder;
  const LoggerReset reset;
  set_stdout(false);
  const auto path = folder.path() / "size.log";
  ASSERT_TRUE(open_file(path));
  const std::string message(100, 'x');
  for (int i = 0; i < 1000; ++i) {
    info("test", message + std::to_string(i));
    ASSERT_LE(std::filesystem::file_size(path), MAX_FILE_BYTES);
  }
  const std::string text = read_all(path);
  EXPECT_NE(text.find(message + "999"), std::string::npos);
  EXPECT_EQ(text.find(message + "0\n"), std::string::npos) << "older lines are gone";
  debug("test", "not at info level");
  EXPECT_EQ(read_all(path).find("not at info level"), std::string::npos);
}

TEST(Log, FullFileAtStartIsBegunAnew) {
  const TempFolder folder;
  const LoggerReset reset;
  set_stdout(false);
  const auto path = folder.path() / "full.log";
  std::ofstream(path) << std::string(MAX_FILE_BYTES, 'o');
  ASSERT_TRUE(open_file(path));
  error("test", "first");
  const std::string text = read_all(path);
  EXPECT_EQ(text.find('o'), std::string::npos);
  EXPECT_NE(text.find("[test][ERROR] first"), std::string::npos);
}

}  // namespace
}  // namespace tracker_core::log
