#include "apps/desktop/app/testing/recording_shell.h"

#include <gtest/gtest.h>

#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"

namespace quorvane_lib::testing {
namespace {

TEST(RecordingShell, ReportShowsTheWindowAndSendsTheMessageAsJson) {
  tracker_core::testing::LoggerReset reset;
  tracker_core::log::set_stdout(false);
  RecordingShell shell;
  shell.report("Couldn't \"start\"");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", R"(emit action-error "Couldn't \"start\"")"}));
}

TEST(RecordingShell, PostedTasksRunOnlyWhenAsked) {
  RecordingShell shell;
  int ran = 0;
  shell.post([&] {
    ++ran;
    shell.post([&] { ++ran; });
  });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(shell.run_posted(), 2u);
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace quorvane_lib::testing
