// The Linux system on a real X server: a private Xvfb with openbox, started
// by each test in a temporary home.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>

#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system {
namespace {

using testing::XSession;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / ".local/share").c_str(), 1);
    session = std::make_unique<XSession>();
    ASSERT_TRUE(session->ready()) << "the X session did not start";
    sys = std::make_unique<LinuxSystem>();
  }

  // Waits, at most 10 s, for the condition, driving nothing but time.
  template <class F>
  bool eventually(F&& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      session->wait_for([] { return false; });
    }
    return true;
  }

  tracker_core::testing::TempFolder home;
  std::unique_ptr<XSession> session;
  std::unique_ptr<LinuxSystem> sys;
};

TEST_F(Desktop, TypingAndPointerMovesOfXdotoolArePrograms) {
  if (!testing::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  namespace input = mac_impl::input;
  input::Monitor monitor(*sys);
  input::InputWatch watch(monitor);
  monitor.want(input::Mode::TellingApart);
  monitor.open();
  ASSERT_EQ(monitor.watching(), input::Mode::TellingApart) << "the raw-event tap was not made";

  ASSERT_EQ(testing::run({"xdotool", "type", "--delay", "1", "abc"}), 0);
  // Relative moves go through XTEST; an absolute one only warps the pointer,
  // which is no input at all.
  ASSERT_EQ(testing::run({"xdotool", "mousemove_relative", "10", "10", "mousedown", "1", "mousemove_relative", "--",
                          "-20", "5", "mouseup", "1"}),
            0);

  tracker_core::platform::InputDetail seen;
  const auto give_up = sys->mono_ns() + 10'000'000'000;
  while (sys->mono_ns() < give_up && (seen.program.key_ups < 3 || seen.program.pointer_actions < 1)) {
    monitor.pump(sys->mono_ns() + 50'000'000);
    const auto detail = watch.drain(sys->wall_ms());
    ASSERT_TRUE(detail);
    seen.program.key_downs += detail->program.key_downs;
    seen.program.key_ups += detail->program.key_ups;
    seen.program.pointer_moves += detail->program.pointer_moves;
    seen.program.pointer_actions += detail->program.pointer_actions;
    seen.person.key_downs += detail->person.key_downs;
    seen.person.key_ups += detail->person.key_ups;
    seen.person.pointer_moves += detail->person.pointer_moves;
    seen.person.pointer_actions += detail->person.pointer_actions;
    seen.person.moves.insert(seen.person.moves.end(), detail->person.moves.begin(), detail->person.moves.end());
  }
  EXPECT_GE(seen.program.key_downs, 3u);
  EXPECT_GE(seen.program.key_ups, 3u);
  EXPECT_GE(seen.program.pointer_moves, 2u);
  EXPECT_GE(seen.program.pointer_actions, 1u);
  EXPECT_EQ(seen.person.key_downs + seen.person.key_ups + seen.person.pointer_moves + seen.person.pointer_actions, 0u);
  EXPECT_TRUE(seen.person.moves.empty());

  // The server's idle clock saw the input too.
  const double idle = sys->seconds_since_input(EventSourceState::CombinedSession);
  EXPECT_GE(idle, 0);
  EXPECT_LT(idle, 60);
}

}  // namespace
}  // namespace tracker_macos::linux_system
