#include "tracker-core/testing/child.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::testing {
namespace {

using namespace std::chrono_literals;

std::string content(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A process's state letter from /proc ('Z' for a zombie); none once gone.
std::optional<char> state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return std::nullopt;
  return line.at(line.rfind(')') + 2);
}

bool alive(pid_t pid) {
  const auto state = state_of(pid);
  return state && *state != 'Z';
}

TEST(Child, CollectsItsOutputLineByLine) {
  Child child({"sh", "-c", "echo one; echo two >&2; printf 'x: '; echo y; printf unfinished"},
              {.collect = Collect::OutputAndErrors});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.next_line(), "one");
  EXPECT_EQ(child.wait_line("x:"), "x: y") << "only a whole line, from the text on";
  EXPECT_EQ(child.next_line(), "two");
  EXPECT_EQ(child.next_line(), "x: y");
  EXPECT_EQ(child.next_line(), std::nullopt) << "the output ended within a line";
  EXPECT_EQ(child.wait_line("unfinished"), std::nullopt);
  EXPECT_EQ(child.wait_exit(30s), 0);
  EXPECT_EQ(child.output(), "one\ntwo\nx: y\nunfinished");
}

TEST(Child, SendsWhatItDoesNotCollectToTheLogAfterWhatItHolds) {
  TempFolder folder;
  const std::string log = folder.file("child.log");
  std::ofstream(log) << "before\n";
  Child child({"sh", "-c", "echo out; echo err >&2"}, {.collect = Collect::Output, .log = log});
  EXPECT_EQ(child.wait_exit(30s), 0);
  EXPECT_EQ(child.output(), "out\n");
  EXPECT_EQ(content(log), "before\nerr\n");

  EXPECT_EQ(run({"sh", "-c", "echo both; echo both >&2"}, {.log = log}), 0);
  EXPECT_EQ(content(log), "before\nerr\nboth\nboth\n");
}

TEST(Child, RunsWithTheEnvironmentAndInputItIsGiven) {
  Child child({"/bin/sh", "-c", "echo \"${A:-unset} ${HOME:-no home}\"; cat"},
              {.env = std::vector<std::string>{"A=1"}, .collect = Collect::Output, .input = Input::Pipe});
  EXPECT_EQ(child.next_line(), "1 no home");
  EXPECT_TRUE(child.send_input("typed\n"));
  EXPECT_EQ(child.next_line(), "typed");
  EXPECT_EQ(child.wait_exit(30s), 0) << "its input closed, cat ended";
  EXPECT_FALSE(child.send_input("more")) << "the input is closed";

  Child gone({"true"}, {.input = Input::Pipe});
  ASSERT_EQ(gone.wait_exit(30s), 0);
  EXPECT_FALSE(gone.send_input("nobody reads this")) << "and this test goes on";
}

TEST(Child, GivesItsExitCodeOrTheSignalThatEndedIt) {
  EXPECT_EQ(run({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(run({"no-such-program-of-the-tests"}), std::nullopt);
  EXPECT_FALSE(Child({"no-such-program-of-the-tests"}).started());
  EXPECT_EQ(run({"sleep", "60"}, {}, 0ms), std::nullopt) << "killed when it does not end in time";

  Child sleeper({"sleep", "60"});
  EXPECT_TRUE(sleeper.running());
  EXPECT_EQ(sleeper.wait_exit(0ms), std::nullopt);
  EXPECT_EQ(sleeper.kill(SIGKILL), -SIGKILL);
  EXPECT_FALSE(sleeper.running());
  EXPECT_EQ(sleeper.end(), -SIGKILL) << "ended once, the code stays";
}

TEST(Child, AGroupOfItsOwnEndsWithItsHelpers) {
  const auto helper_of = [](Group group, std::optional<pid_t>& helper) {
    Child child({"sh", "-c", "sleep 60 & echo $!; wait"}, {.collect = Collect::Output, .group = group});
    const auto line = child.next_line();
    ASSERT_TRUE(line);
    helper = std::stoi(*line);
    EXPECT_EQ(child.kill(SIGTERM), -SIGTERM);
  };
  std::optional<pid_t> helper;
  helper_of(Group::Shared, helper);
  ASSERT_TRUE(helper);
  EXPECT_TRUE(alive(*helper)) << "a helper in the test's own group is left running";
  ::kill(*helper, SIGKILL);

  helper.reset();
  helper_of(Group::Own, helper);
  ASSERT_TRUE(helper);
  EXPECT_TRUE(poll_until([&] { return !alive(*helper); })) << "the helper was killed with its group";
}

TEST(FindProgram, LooksOnThePathOrTakesAPath) {
  EXPECT_TRUE(installed("sh"));
  EXPECT_FALSE(installed("no-such-program-of-the-tests"));
  EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
  EXPECT_EQ(find_program("/no/such/program"), std::nullopt);
}

}  // namespace
}  // namespace tracker_core::testing
