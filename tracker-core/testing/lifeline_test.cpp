#include "tracker-core/testing/lifeline.h"

#include <gtest/gtest.h>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::testing {
namespace {

using namespace std::chrono_literals;

// Let go of while the script waits, or before it may even have started: it
// ends either way.
TEST(Lifeline, WhatWaitsOnItEndsOnceTheTestLetsGo) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "waiting" : "let go at once");
    TempFolder folder;
    Lifeline line(folder.path() / "line");
    ASSERT_TRUE(line.held());
    // Another user may wait on it.
    EXPECT_EQ(std::filesystem::status(folder.path() / "line").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    Child script({"sh", "-c", line.around("echo waiting")}, {.collect = Collect::Output});
    if (started) {
      ASSERT_EQ(script.next_line(), "waiting");
      EXPECT_TRUE(script.running());
    }
    line.let_go();
    EXPECT_TRUE(script.wait_exit(30s)) << script.output();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "line"));
  }
}

}  // namespace
}  // namespace tracker_core::testing
