#include "tracker-macos/system/linux/folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_macos::linux_system::folders {
namespace {

// Counts the calls of a watch and lets the test wait for the next one.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  std::function<void()> callback() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      changed.notify_all();
    };
  }
  bool reach(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= wanted; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

TEST(FolderWatch, AWriteIsToldOnceAndNewSubfoldersAreWatched) {
  tracker_core::testing::TempFolder home;
  std::filesystem::create_directories(home.path() / "logs/old");
  Calls calls;
  // Long enough that the three events of one write fall in one stretch even
  // when a busy machine holds the writer back between them.
  auto handle = watch(home.path().string(), std::chrono::seconds(1), calls.callback());
  ASSERT_NE(handle, nullptr);

  // Creating, writing and closing a file are three events, told as one.
  home.write("logs/old/session.jsonl", "{}\n");
  ASSERT_TRUE(calls.reach(1));

  std::filesystem::create_directory(home.path() / "logs/new");
  ASSERT_TRUE(calls.reach(2));
  home.write("logs/new/session.jsonl", "{}\n");
  ASSERT_TRUE(calls.reach(3)) << "a folder made after the watch began is watched too";

  handle.reset();
  EXPECT_EQ(calls.now(), 3);
}

TEST(FolderWatch, AMissingFolderCannotBeWatched) {
  tracker_core::testing::TempFolder home;
  Calls calls;
  EXPECT_EQ(watch(home.file("missing"), std::chrono::milliseconds(200), calls.callback()), nullptr);
  home.write("file", "x");
  EXPECT_EQ(watch(home.file("file"), std::chrono::milliseconds(200), calls.callback()), nullptr);
}

}  // namespace
}  // namespace tracker_macos::linux_system::folders
