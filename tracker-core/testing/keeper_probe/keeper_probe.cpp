// A test program (with the suite's main) whose tests start programs and
// leave them in the ways a faulty test might, for processes_test.cpp to
// watch what becomes of them: each prints the pids to look for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tracker-core/testing/child.h"

namespace tracker_core::testing {
namespace {

void tell(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Started with the test: a program in a group of its own (which a signal to
// the test's group misses), one the caller names (KEEPER_PROBE_PROGRAM: a
// name that reads like the end of /proc's field), and one whose parent
// ended before it. Then it waits to be ended from outside.
TEST(Probe, StartsThreeAndWaits) {
  const char* named_program = std::getenv("KEEPER_PROBE_PROGRAM");
  ASSERT_NE(named_program, nullptr);
  Child own({"sleep", "600"}, {.group = Group::Own});
  Child named({named_program, "600"});
  Child parent({"sh", "-c", "sleep 600 & echo $!"}, {.collect = Collect::Output});
  const auto orphan = parent.next_line();
  ASSERT_TRUE(orphan);
  ASSERT_TRUE(parent.wait_exit(std::chrono::seconds(30)));
  tell("started " + std::to_string(own.pid()) + " " + std::to_string(named.pid()) + " " + *orphan);
  std::this_thread::sleep_for(std::chrono::seconds(600));
}

TEST(Probe, LeavesOneRunning) {
  const auto* left = new Child({"sleep", "600"});
  tell("left " + std::to_string(left->pid()));
}

class ProbeSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    const auto* left = new Child({"sleep", "600"});
    tell("left " + std::to_string(left->pid()));
  }
};

TEST_F(ProbeSuite, LeavesOneRunningAfterItsTests) {}

}  // namespace
}  // namespace tracker_core::testing
