#include "tracker-macos/mac_impl/busy.h"

#include <gtest/gtest.h>

#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeMacSystem;

constexpr std::uint64_t MS = 1'000'000;  // timebase units (ns) per ms
const char* const BLENDER = "/Applications/Blender.app/Contents/MacOS/Blender";
const char* const HANDBRAKE = "/Applications/HandBrake.app/Contents/MacOS/HandBrake";

struct BusyMeterTest : ::testing::Test {
  FakeMacSystem sys;
  BusyMeter meter{sys, Timebase{1, 1}};
};

TEST_F(BusyMeterTest, ThirtyPercentOfACoreIsBusyAndJustBelowIsNot) {
  sys.add_process(10, BLENDER);
  sys.add_process(11, HANDBRAKE);
  EXPECT_TRUE(meter.busy().empty()) << "nothing is busy at the first reading";

  sys.advance_ms(5000);
  sys.add_cpu(10, 1500 * MS);          // exactly 30 % of 5 s
  sys.add_cpu(11, 1499 * MS + MS - 1);  // a nanosecond short of it
  EXPECT_EQ(meter.busy(), (std::vector<std::string>{"blender"}));

  sys.advance_ms(5000);
  sys.add_cpu(10, 1000 * MS, 1000 * MS);  // user and system time both count: 40 %
  sys.add_cpu(11, 1000 * MS);             // 20 %
  EXPECT_EQ(meter.busy(), (std::vector<std::string>{"blender"}));
}

TEST_F(BusyMeterTest, OnlyWorksAloneProgramsAndEachToolOnce) {
  sys.add_process(10, BLENDER);
  sys.add_process(11, "/usr/bin/yes");
  sys.add_process(12, BLENDER);
  meter.busy();
  sys.advance_ms(1000);
  for (Pid pid : {10, 11, 12}) sys.add_cpu(pid, 1000 * MS);
  EXPECT_EQ(meter.busy(), (std::vector<std::string>{"blender"}));
}

TEST_F(BusyMeterTest, NewProcessesAreMeasuredFromTheirFirstReading) {
  sys.add_process(10, BLENDER, 1, 1'000);
  meter.busy();
  sys.advance_ms(1000);
  // Gone, and its id taken by another run of the same program that has
  // already used more CPU than the first had.
  sys.add_process(10, BLENDER, 1, 2'000);
  sys.add_cpu(10, 5000 * MS);
  sys.add_process(20, BLENDER, 1, 2'000);
  sys.add_cpu(20, 5000 * MS);
  EXPECT_TRUE(meter.busy().empty());
  sys.advance_ms(1000);
  sys.add_cpu(20, 300 * MS);
  EXPECT_EQ(meter.busy(), (std::vector<std::string>{"blender"}));
}

TEST_F(BusyMeterTest, NoElapsedTimeMeansNothingBusy) {
  sys.add_process(10, BLENDER);
  meter.busy();
  sys.add_cpu(10, 1000 * MS);
  EXPECT_TRUE(meter.busy().empty());
}

TEST_F(BusyMeterTest, UnreadableCpuSkipsTheProcess) {
  sys.add_process(10, BLENDER);
  meter.busy();
  sys.advance_ms(1000);
  sys.process(10)->cpu.reset();
  EXPECT_TRUE(meter.busy().empty());
}

}  // namespace
}  // namespace tracker_macos::mac_impl
