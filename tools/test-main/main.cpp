// The main of every C++ test program: GoogleTest's and GoogleMock's, with
// the process made the keeper of all it starts (processes.h): what a test
// leaves running fails the program, which ctest runs for one test or one
// suite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tracker-core/testing/processes.h"

int main(int argc, char** argv) {
  tracker_core::testing::keep_own_processes(QUORVANE_TEST_WATCH);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
