#include "apps/desktop/app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <thread>

#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::shell {
namespace {

using Role = SingleInstance::Role;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SingleInstance, TheFirstListensInAPrivateFolderAndALaterLaunchAsksItToShow) {
  tracker_core::testing::TempFolder dir;
  const auto folder = dir.path() / "run" / "com.quorvane.desktop";
  auto first = SingleInstance::claim(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / SingleInstance::SOCKET_FILE), 0600u);

  auto second = SingleInstance::claim(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), Role::Second);
  EXPECT_FALSE(first->take_request()) << "nobody asked yet";

  bool taken = false;
  std::thread answer([&] {
    // The listening socket does not block: wait for the request to arrive.
    pollfd p{first->listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 10'000) == 1) taken = first->take_request();
  });
  const auto asked = second->ask_to_show();
  answer.join();
  EXPECT_TRUE(asked) << asked.error();
  EXPECT_TRUE(taken);
}

TEST(SingleInstance, TheLockGoesWithTheFirstAndALeftoverSocketIsReplaced) {
  tracker_core::testing::TempFolder dir;
  const auto folder = dir.path() / "instance";
  {
    auto first = SingleInstance::claim(folder);
    ASSERT_TRUE(first) << first.error();
  }
  // An instance that died leaves its socket file behind.
  dir.write("instance/instance.sock", "");
  auto next = SingleInstance::claim(folder);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), Role::First);
  EXPECT_GE(next->listen_fd(), 0);
}

TEST(SingleInstance, AFolderOthersCanEnterIsRefused) {
  tracker_core::testing::TempFolder dir;
  const auto folder = dir.path() / "shared";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  const auto claimed = SingleInstance::claim(folder);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("not private"), std::string::npos) << claimed.error();
}

TEST(SingleInstance, ASecondWithNobodyListeningReportsIt) {
  tracker_core::testing::TempFolder dir;
  const auto folder = dir.path() / "instance";
  auto first = SingleInstance::claim(folder);
  ASSERT_TRUE(first);
  auto second = SingleInstance::claim(folder);
  ASSERT_TRUE(second);
  // The first stops answering: its socket goes, its lock stays.
  std::filesystem::remove(folder / SingleInstance::SOCKET_FILE);
  EXPECT_FALSE(second->ask_to_show());
}

}  // namespace
}  // namespace quorvane_lib::shell
