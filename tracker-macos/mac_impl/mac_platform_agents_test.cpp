#include <gtest/gtest.h>

#include <algorithm>

#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeMacSystem;
using tracker_core::platform::AgentSignal;

constexpr const char* CODEX_SESSIONS = "/Users/ann/.codex/sessions";

struct AgentSignalsTest : ::testing::Test {
  FakeMacSystem sys;
  input::Monitor monitor{sys};  // its input loop is not run here
  std::int64_t t0 = 0;

  AgentSignalsTest() {
    t0 = sys.wall_ms();
    sys.environment["HOME"] = "/Users/ann";
    sys.directories = {CODEX_SESSIONS};
    sys.add_process(1, "/sbin/launchd", 0, t0 - 3'600'000);
    sys.add_process(100, "/Users/ann/.local/bin/claude", 1, t0 - 600'000);
  }

  static const AgentSignal* find(const std::vector<AgentSignal>& signals, std::string_view id) {
    auto it = std::ranges::find(signals, id, &AgentSignal::id);
    return it == signals.end() ? nullptr : &*it;
  }
};

TEST_F(AgentSignalsTest, ProcessesChildrenAndFoldersBecomeSignals) {
  MacPlatform platform(sys, monitor);
  platform.watch_agents(true);
  platform.working_agents(sys.wall_ms());

  auto signals = platform.agent_signals();
  ASSERT_EQ(signals.size(), tracker_core::agent_rules::agent_rules().size());
  EXPECT_EQ(signals[0].id, tracker_core::agent_rules::agent_rules()[0].id);
  EXPECT_EQ(*find(signals, "claude_code"), (AgentSignal{"claude_code", true, false, false}));
  EXPECT_EQ(*find(signals, "codex"), (AgentSignal{"codex", false, false, false}));

  // The agent runs a build; codex's history changes without codex running.
  sys.add_process(200, "/usr/bin/make", 100, sys.wall_ms());
  sys.change_folder(CODEX_SESSIONS);
  sys.advance_ms(5000);
  platform.working_agents(sys.wall_ms());
  signals = platform.agent_signals();
  EXPECT_EQ(*find(signals, "claude_code"), (AgentSignal{"claude_code", true, true, false}));
  EXPECT_EQ(*find(signals, "codex"), (AgentSignal{"codex", false, true, false}));

  // The build works hard: a busy child, no longer a new one.
  sys.add_cpu(200, 4'000'000'000);
  sys.advance_ms(5000);
  platform.working_agents(sys.wall_ms());
  EXPECT_EQ(*find(platform.agent_signals(), "claude_code"), (AgentSignal{"claude_code", true, false, true}));
}

TEST_F(AgentSignalsTest, TheProcessListIsReadAtMostOnceASecond) {
  MacPlatform platform(sys, monitor);
  platform.watch_agents(true);
  sys.clear_journal();
  platform.working_agents(sys.wall_ms());
  sys.advance_ms(999);
  platform.working_agents(sys.wall_ms());
  EXPECT_EQ(std::ranges::count(sys.journal(), "all_pids"), 1);
  sys.advance_ms(1);
  platform.working_agents(sys.wall_ms());
  EXPECT_EQ(std::ranges::count(sys.journal(), "all_pids"), 2);
}

TEST_F(AgentSignalsTest, SwitchingOffForgetsTheSignalsAndStopsTheStreams) {
  MacPlatform platform(sys, monitor);
  platform.watch_agents(true);
  platform.working_agents(sys.wall_ms());
  EXPECT_EQ(sys.streams_on(CODEX_SESSIONS), 1u);
  ASSERT_FALSE(platform.agent_signals().empty());

  platform.watch_agents(false);
  EXPECT_TRUE(platform.agent_signals().empty());
  EXPECT_EQ(sys.streams_on(CODEX_SESSIONS), 0u);

  // The hosts are kept: the agent is not classified again.
  platform.watch_agents(true);
  sys.advance_ms(1000);
  sys.clear_journal();
  platform.working_agents(sys.wall_ms());
  EXPECT_EQ(std::ranges::count(sys.journal(), "process_path"), 0);
  EXPECT_TRUE(find(platform.agent_signals(), "claude_code")->running);
}

}  // namespace
}  // namespace tracker_macos::mac_impl
