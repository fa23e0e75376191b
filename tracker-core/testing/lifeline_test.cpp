#include "tracker-core/testing/lifeline.h"

#include <gtest/gtest.h>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::testing {
namespace {

using namespace std::chrono_literals;

TEST(Lifeline, WhatWaitsOnItEndsOnceTheTestLetsGo) {
  TempFolder folder;
  std::optional<Lifeline> line(folder.path() / "line");
  ASSERT_TRUE(line->held());
  // Another user may wait on it.
  EXPECT_EQ(std::filesystem::status(folder.path() / "line").permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
  Child waiting({"sh", "-c", "echo waiting; " + line->wait_in_shell() + "; echo ended"}, {.collect = Collect::Output});
  ASSERT_EQ(waiting.next_line(), "waiting");
  EXPECT_TRUE(waiting.running());
  line->let_go();
  EXPECT_EQ(waiting.next_line(), "ended");
  EXPECT_EQ(waiting.wait_exit(30s), 0);
  line.reset();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "line"));
}

}  // namespace
}  // namespace tracker_core::testing
