#include "apps/desktop/app/updates/self_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tracker-core/testing/temp_folder.h"

extern char** environ;

namespace quorvane_lib::updates::self_update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SelfUpdate, ReplacingAFileKeepsItsPermissionsAndLeavesNothingBeside) {
  tracker_core::testing::TempFolder dir;
  const fs::path program = dir.path() / "quorvane";
  std::ofstream(program) << "old";
  ASSERT_EQ(::chmod(program.c_str(), 0750), 0);
  ASSERT_TRUE(replace_file(program, "new program"));
  EXPECT_EQ(content(program), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quorvane"));

  // A folder that takes no new file leaves the old program as it was.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  if (::access(dir.path().c_str(), W_OK) != 0) {  // not when the tests run as root
    EXPECT_FALSE(replace_file(program, "newer"));
    EXPECT_EQ(content(program), "new program");
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

TEST(SelfUpdate, TheOwnExecutableIsTheRunningTestProgram) {
  const auto own = own_executable();
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(is_program(content(*own)));
  EXPECT_FALSE(is_program("#!/bin/sh\n"));
}

TEST(SelfUpdate, AProgramReplacedAndRelaunchedRunsTheNewVersion) {
  tracker_core::testing::TempFolder dir;
  const fs::path program = dir.path() / "app" / "quorvane";
  fs::create_directories(program.parent_path());
  fs::copy_file(RELAUNCH_HELPER_OLD, program);
  fs::permissions(program, fs::perms::owner_all);
  const fs::path out = dir.path() / "out";

  std::vector<std::string> env_text = {"RELAUNCH_HELPER_OUT=" + out.string(),
                                       std::string("RELAUNCH_HELPER_PACKAGE=") + RELAUNCH_HELPER_NEW};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string name = program.string();
  std::vector<char*> argv{name.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The first run was version 1; the same process then ran version 2 from
  // the same path.
  EXPECT_EQ(content(out), "1\n2\n");
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_NEW));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
}

}  // namespace
}  // namespace quorvane_lib::updates::self_update
