#include "tracker-core/testing/processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::testing {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
  const auto p = read_process(pid);
  return p && p->alive();
}

std::vector<pid_t> pids_after(const std::string& line, const std::string& word) {
  std::istringstream in(line.substr(line.find(word) + word.size()));
  std::vector<pid_t> out;
  for (pid_t pid = 0; in >> pid;) out.push_back(pid);
  return out;
}

// The probe's processes that outlived it are now this process's; gone from
// the machine once reaped.
void reap_ours(const std::vector<pid_t>& pids) {
  std::vector<Process> ours;
  for (const pid_t pid : pids) {
    if (const auto p = read_process(pid)) ours.push_back(*p);
  }
  reap(ours);
}

TEST(Processes, WhatAHelperLeavesComesToTheTestAndIsKilledWithItsChildren) {
  Child parent({"sh", "-c", "sleep 600 & echo $!"}, {.collect = Collect::Output});
  const auto line = parent.next_line();
  ASSERT_TRUE(line);
  const pid_t orphan = std::stoi(*line);
  ASSERT_TRUE(parent.wait_exit(30s));
  std::optional<Process> p;
  ASSERT_TRUE(poll_until([&] { return (p = read_process(orphan)) && p->command == "sleep 600"; }));
  EXPECT_EQ(p->parent, ::getpid()) << "the test, not init, took it";

  Child tree({"sh", "-c", "sleep 600 & sleep 600 & wait"});
  std::vector<Process> started;
  ASSERT_TRUE(poll_until([&] { return (started = living(descendants(tree.pid()))).size() == 2; }));
  started.push_back(*read_process(tree.pid()));
  started.push_back(*p);
  const auto below = living(descendants(::getpid()));
  for (const Process& one : started) EXPECT_NE(std::ranges::find(below, one), below.end()) << one.command;

  const auto killed = kill_descendants();
  for (const Process& one : started) {
    EXPECT_NE(std::ranges::find(killed, one), killed.end()) << one.command;
    EXPECT_FALSE(running(one.pid)) << one.command;
  }
  EXPECT_TRUE(living(descendants(::getpid())).empty()) << describe(descendants(::getpid()));
  EXPECT_FALSE(tree.running());
}

TEST(Processes, WhatATestStartsCarriesItsMarksWhateverItsEnvironment) {
  const char* run = std::getenv(RUN_MARK);
  const char* process = std::getenv(PROCESS_MARK);
  ASSERT_NE(run, nullptr) << "set by the tests' main";
  ASSERT_NE(process, nullptr) << "set by the tests' main";
  EXPECT_EQ(mark_of(::getppid()), run) << "the mark of what runs the tests";
  EXPECT_EQ(mark_of(::getpid()), process);
  const std::string entries[] = {std::string(RUN_MARK) + "=" + run, std::string(PROCESS_MARK) + "=" + process};
  const std::optional<std::vector<std::string>> environments[] = {std::nullopt, std::vector<std::string>{"A=1"}};
  for (const auto& env : environments) {
    SCOPED_TRACE(env ? "environment given" : "this process's environment");
    Child child({"sleep", "600"}, {.env = env});
    ASSERT_TRUE(poll_until([&] { return read_process(child.pid())->command == "sleep 600"; }));
    for (const std::string& entry : entries) EXPECT_TRUE(started_with(child.pid(), entry)) << entry;
    EXPECT_EQ(started_with(child.pid(), "A=1"), env.has_value());
    EXPECT_FALSE(started_with(child.pid(), std::string(RUN_MARK) + "=another"));
    const auto marked = started_with(entries[1]);
    EXPECT_EQ(marked.size(), 1u) << describe(marked);
  }
  EXPECT_FALSE(started_with(0, entries[0]));
}

// The suite's main ends what a test program started however the program is
// ended from outside: ctest's Ctrl+C, a kill, a session's hangup, or killed
// outright, when its watch does.
TEST(Processes, AnEndedTestProgramEndsWhatItStarted) {
  TempFolder folder(TempFolder::Where::ShortForSockets);
  const auto odd = folder.path() / "odd) R 1 (name";
  std::filesystem::copy_file(*find_program("sleep"), odd);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("KEEPER_PROBE_PROGRAM=" + odd.string());
    Child probe({KEEPER_PROBE, "--gtest_filter=Probe.StartsThreeAndWaits"}, {.env = env, .collect = Collect::Output});
    const auto line = probe.wait_line("started ");
    ASSERT_TRUE(line) << probe.output();
    const auto pids = pids_after(*line, "started ");
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_TRUE(running(pids[2]));
    EXPECT_EQ(read_process(pids[2])->parent, probe.pid());

    EXPECT_EQ(probe.kill(signal, 60s), -signal);
    for (const pid_t pid : pids) EXPECT_TRUE(poll_until([&] { return !running(pid); })) << pid;
    reap_ours(pids);
  }
}

// A program whose tests ended with something they started still running
// fails, and what was left is killed: left by a test or by its suite.
TEST(Processes, WhatATestLeavesRunningFailsItsProgramAndIsKilled) {
  for (const char* test : {"Probe.LeavesOneRunning", "ProbeSuite.*"}) {
    SCOPED_TRACE(test);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("QUORVANE_LEFT_RUNNING_WAIT_MS=100");
    Child probe({KEEPER_PROBE, std::string("--gtest_filter=") + test},
                {.env = env, .collect = Collect::OutputAndErrors});
    EXPECT_EQ(probe.wait_exit(120s), 1) << probe.output();
    const auto line = probe.wait_line("left ");
    ASSERT_TRUE(line) << probe.output();
    const auto left = pids_after(*line, "left ");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(probe.output().find("Left running as the tests ended, and killed:\n  " + std::to_string(left[0]) +
                                  " sleep 600"),
              std::string::npos)
        << probe.output();
    EXPECT_FALSE(running(left[0]));
    reap_ours(left);
  }
}

}  // namespace
}  // namespace tracker_core::testing
