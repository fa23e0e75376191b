// The main of every C++ test program: GoogleTest's and GoogleMock's, with
// the process kept as the keeper of all it starts (processes.h), and each
// test failed that leaves a process of its own running.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/processes.h"

namespace {

using namespace tracker_core::testing;

// What a test started and left running when it ended. A program may end a
// moment after what it served is gone (a bus's services, a compositor's
// programs), so what is left is given the time a program is given to end
// when asked (less when the variable says so: tests of this listener), then
// named and killed.
class LeftRunning : public ::testing::EmptyTestEventListener {
 public:
  LeftRunning() {
    if (const char* ms = std::getenv("QUORVANE_LEFT_RUNNING_WAIT_MS")) wait_ = std::chrono::milliseconds(std::atoi(ms));
  }

  void OnTestStart(const ::testing::TestInfo&) override { before_ = living(descendants(::getpid())); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<Process> left;
    poll_until(
        [&] {
          auto below = descendants(::getpid());
          std::erase_if(below, [&](const Process& p) { return std::ranges::find(before_, p) != before_.end(); });
          reap(below);
          left = living(std::move(below));
          return left.empty();
        },
        wait_, std::chrono::milliseconds(20));
    if (left.empty()) return;
    ADD_FAILURE() << "The test left running (now killed):\n" << describe(left);
    kill_all(left);
    reap(descendants(::getpid()));
  }

 private:
  std::vector<Process> before_;
  std::chrono::milliseconds wait_ = END_WAIT;
};

}  // namespace

int main(int argc, char** argv) {
  keep_own_processes();
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftRunning);
  return RUN_ALL_TESTS();
}
