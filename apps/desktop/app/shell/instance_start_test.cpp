// The starts of a stand-in for the program (tools/relaunch-helper) as the
// program's own take their turn: a new version an update left waiting is
// tried first and takes the program's place only once it has settled; one
// that doesn't last gives way; a start during a trial hands over to it; one
// that finds the running instance quitting waits for it to end.

#include "apps/desktop/app/shell/instance_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tracker-core/log.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::shell {
namespace {

namespace fs = std::filesystem;
using namespace updates::self_update;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tracker_core::testing::names_in;

std::string content(const fs::path& path) { return tracker_core::testing::content_of(path); }

enum class Restart { No, Yes };

// Whether a process runs (a zombie that no one reaps has ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] != 'Z';
}

// The children of a process, as the system lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child = 0; in >> child;) found.push_back(child);
  return found;
}

class Relaunch : public ::testing::Test {
 protected:
  Relaunch() {
    fs::create_directories(program.parent_path());
    fs::copy_file(RELAUNCH_HELPER_OLD, program);
    fs::permissions(program, fs::perms::owner_all);
  }

  std::vector<std::string> environment(std::optional<fs::path> package, Restart restart,
                                       std::vector<std::string> env) const {
    env.push_back("RELAUNCH_HELPER_OUT=" + out.string());
    env.push_back("RELAUNCH_HELPER_INSTANCE=" + (instance.path() / "instance").string());
    if (package) env.push_back("RELAUNCH_HELPER_PACKAGE=" + package->string());
    if (restart == Restart::Yes) env.push_back("RELAUNCH_HELPER_RESTART=1");
    return env;
  }

  // Starts the helper at program (version 1), with a package to install or
  // none; the lines the runs wrote, once it and whatever it started ended.
  std::string start(std::optional<fs::path> package, Restart restart = Restart::No,
                    std::vector<std::string> env = {}) {
    const auto code =
        tracker_core::testing::run({program.string()}, {.env = environment(package, restart, std::move(env)), .log = log});
    if (!code) return "<not started, or not ended>";
    if (*code != 0) return "<failed with " + std::to_string(*code) + ">";
    return content(out);
  }

  // The helper at program started and left running, its output in `to`.
  std::unique_ptr<tracker_core::testing::Child> started(std::vector<std::string> env, const fs::path& to) {
    return std::make_unique<tracker_core::testing::Child>(
        std::vector<std::string>{program.string()},
        tracker_core::testing::ChildOptions{.env = environment(std::nullopt, Restart::No, std::move(env)), .log = to});
  }

  // Whether the run holding the instance guard came to be up within a
  // minute.
  bool is_up() const {
    return tracker_core::testing::poll_until(
        [&] {
          const auto probe = SingleInstance::claim(instance.path() / "instance");
          return probe && probe->role() == SingleInstance::Role::Second && !probe->coming_up();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(10));
  }

  // Whether the file came to hold the text within a minute.
  static bool says(const fs::path& file, const std::string& text) {
    return tracker_core::testing::poll_until([&] { return content(file).find(text) != std::string::npos; },
                                             std::chrono::seconds(60), std::chrono::milliseconds(10));
  }

  tracker_core::testing::TempFolder dir;
  const tracker_core::testing::TempFolder instance{tracker_core::testing::TempFolder::Where::ShortForSockets};
  const fs::path program = dir.path() / "app" / "quorvane";
  const fs::path out = dir.path() / "out";
  const fs::path log = dir.path() / "log";
};

TEST_F(Relaunch, AnInstalledVersionStartsOnTrialAndTakesThePlaceOnceSettled) {
  // Restarted after the install: version 1 again, which tries version 2.
  EXPECT_EQ(start(RELAUNCH_HELPER_NEW, Restart::Yes), "1\n2 on trial\n");
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_NEW));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
  // From then on it is the program.
  EXPECT_EQ(start(std::nullopt), "1\n2 on trial\n2\n");
}

TEST_F(Relaunch, AVersionInstalledAtQuitIsTriedAtTheNextStart) {
  // What an install by an earlier version kept aside goes once one is up.
  std::ofstream(previous_of(program)) << "an earlier version";
  EXPECT_EQ(start(RELAUNCH_HELPER_NEW), "1\n");
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", "quorvane"));
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_OLD)) << "untouched until the new one has settled";
  EXPECT_EQ(start(std::nullopt), "1\n2 on trial\n");
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_NEW));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
}

// A new version the system starts but that doesn't last, whoever starts the
// program next: the program stays the version that ran here, and the one
// that died is gone. One that dies or hangs soon after it is up gives way to
// the process that tried it, which goes on as the program.
TEST_F(Relaunch, ANewVersionThatDiesBeforeItHasSettledGivesWayToTheOneThatRan) {
  // A program of the right kind whose body is missing: the system refuses
  // to start it at all.
  const fs::path cut = dir.path() / "cut";
  std::ofstream(cut, std::ios::binary) << content(RELAUNCH_HELPER_NEW).substr(0, HEADER_BYTES);
  const std::string didnt = "The new version didn't start (";
  const std::string died = "The new version died soon after it started (";
  struct Case {
    const char* what;
    fs::path package;
    std::vector<std::string> env;
    std::string said;
    std::string trial;  // what the version wrote before it died
  } cases[] = {
      {"a library this system lacks", RELAUNCH_HELPER_NEEDS_GONE, {}, didnt + "it ended with code 127", ""},
      {"a crash in its first instant", RELAUNCH_HELPER_DIES, {"RELAUNCH_HELPER_DIES=crash"},
       didnt + "it was ended by signal 11 (Segmentation fault)", ""},
      {"a failure before it is up", RELAUNCH_HELPER_DIES, {}, didnt + "it ended with code 1", ""},
      {"no program the system starts", cut, {}, didnt + "it ended with code 127", ""},
      {"one that hangs before it is up", RELAUNCH_HELPER_DIES,
       {"RELAUNCH_HELPER_DIES=wait", "RELAUNCH_HELPER_UP_WAIT=1"}, didnt + "it wasn't up within 1 s", ""},
      {"a crash once up", RELAUNCH_HELPER_DIES, {"RELAUNCH_HELPER_DIES=crash-up"},
       died + "it was ended by signal 11 (Segmentation fault)", "3 on trial\n"},
      {"a failure once up", RELAUNCH_HELPER_DIES, {"RELAUNCH_HELPER_DIES=fail-up"}, died + "it ended with code 1",
       "3 on trial\n"},
      {"one that hangs once up, holding the instance guard", RELAUNCH_HELPER_DIES,
       {"RELAUNCH_HELPER_DIES=wait-up", "RELAUNCH_HELPER_SETTLE_WAIT=1"},
       "The new version hung soon after it started (it hadn't settled 1 s after it was up", "3 on trial\n"},
  };
  for (const auto& c : cases) {
    for (const Restart restart : {Restart::Yes, Restart::No}) {
      SCOPED_TRACE(std::string(c.what) + (restart == Restart::Yes ? ", restarted" : ", started by hand"));
      fs::remove(out);
      fs::remove(log);
      std::string lines = start(c.package, restart, c.env);
      if (restart == Restart::No) {
        EXPECT_EQ(lines, "1\n");
        lines = start(std::nullopt, Restart::No, c.env);
      }
      EXPECT_EQ(lines, "1\n" + c.trial + "1\n");
      EXPECT_EQ(content(program), content(RELAUNCH_HELPER_OLD));
      EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
      EXPECT_THAT(content(log), HasSubstr(c.said + "): this one goes on"));
      // Nothing is tried again.
      EXPECT_EQ(start(std::nullopt), lines + "1\n");
    }
  }
}

// Closed on purpose before it has run a while, the new version proved
// nothing either way: it stays, and the next start tries it again.
TEST_F(Relaunch, ANewVersionClosedBeforeItHasSettledIsTriedAgain) {
  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  EXPECT_EQ(start(std::nullopt, Restart::No, {"RELAUNCH_HELPER_DIES=quit-up"}), "1\n3 on trial\n");
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", "quorvane"));
  EXPECT_THAT(content(log), HasSubstr("closed before it had run a while: it is tried at the next start"));
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_OLD));
}

// Ending with code 0 on its own before it has settled (nobody asked it to)
// leaves the person with nothing running: the start that tried it goes on
// as the program, and the end counts against the version, which is given
// up once its tries came to nothing twice in a row, whether ended so or
// cut short.
TEST_F(Relaunch, ANewVersionThatEndsOnItsOwnBeforeItHasSettledGivesWayAndIsGivenUpTheSecondTime) {
  const std::vector<std::string> exits{"RELAUNCH_HELPER_DIES=exit-up"};
  const std::string kept = "The new version ended on its own before it had run a while (with code 0): this one "
                           "goes on, and it is tried again at the next start";
  const std::string given_up = "The new version ended on its own before it had run a while (with code 0; its last 2 "
                               "tries came to nothing): this one goes on";

  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  EXPECT_EQ(start(std::nullopt, Restart::No, exits), "1\n3 on trial\n1\n");
  EXPECT_THAT(content(log), HasSubstr(kept));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", ".quorvane.next.tries", "quorvane"));
  EXPECT_EQ(start(std::nullopt, Restart::No, exits), "1\n3 on trial\n1\n3 on trial\n1\n");
  EXPECT_THAT(content(log), HasSubstr(given_up));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_OLD));

  // A try cut short before: the first end on its own is the second strike.
  fs::remove(out);
  fs::remove(log);
  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  {
    auto trying = started({"RELAUNCH_HELPER_DIES=wait"}, log);
    ASSERT_TRUE(tracker_core::testing::poll_until([&] { return !children_of(trying->pid()).empty(); },
                                                  std::chrono::seconds(60), std::chrono::milliseconds(10)));
    EXPECT_EQ(trying->kill(SIGKILL), -SIGKILL);
  }
  EXPECT_EQ(start(std::nullopt, Restart::No, exits), "1\n3 on trial\n1\n");
  EXPECT_THAT(content(log), HasSubstr(given_up));
  EXPECT_THAT(content(log), Not(HasSubstr(kept)));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
}

// The session ends while the new version starts: the process that tries it
// passes the signal on and ends, and the version, which proved nothing
// either way, is tried at the next start.
TEST_F(Relaunch, ANewVersionEndedWithTheSessionIsTriedAgainAtTheNextStart) {
  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  auto trying = started({"RELAUNCH_HELPER_DIES=wait"}, log);
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return !children_of(trying->pid()).empty(); },
                                                std::chrono::seconds(60), std::chrono::milliseconds(10)));
  EXPECT_EQ(trying->kill(SIGTERM, std::chrono::seconds(60)), 128 + SIGTERM);
  EXPECT_THAT(content(log), HasSubstr("The new version was asked to end before it was up (signal 15)"));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", "quorvane"));

  EXPECT_EQ(start(std::nullopt), "1\n1\n");
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
}

// A version that hangs once it holds the instance guard, before it is up
// or after, and the start that tries it killed (as a person does when
// nothing shows): the version ends with it, so the next start isn't kept
// out. A version whose every try was cut short like that is given up
// untried.
TEST_F(Relaunch, AHungNewVersionEndsWithTheStartThatTriesItAndIsGivenUpAfterTwoSuchTries) {
  const fs::path socket = instance.path() / "instance" / "instance.sock";
  struct Case {
    const char* what;
    const char* hang;
    std::string up;  // what the version wrote once up
  } cases[] = {
      {"before it is up", "RELAUNCH_HELPER_DIES=wait", ""},
      {"once up", "RELAUNCH_HELPER_DIES=wait-up", "3 on trial\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    fs::remove(log);
    EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
    std::string lines = "1\n";
    for (int round = 1; round <= CUT_SHORT_TRIALS; ++round) {
      SCOPED_TRACE("try " + std::to_string(round));
      auto trying = started({c.hang}, log);
      std::vector<pid_t> version;
      lines += c.up;
      // Up to its hang: it holds the guard, and listens where the program does.
      ASSERT_TRUE(tracker_core::testing::poll_until(
          [&] {
            return !(version = children_of(trying->pid())).empty() && fs::exists(socket) && content(out) == lines;
          },
          std::chrono::seconds(60), std::chrono::milliseconds(10)));
      EXPECT_EQ(trying->kill(SIGKILL), -SIGKILL);
      EXPECT_TRUE(tracker_core::testing::poll_until([&] { return !alive(version.front()); }, std::chrono::seconds(60),
                                                    std::chrono::milliseconds(10)))
          << "the hung version outlived the start that tried it";
      EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", ".quorvane.next.tries", "quorvane"));
    }
    EXPECT_EQ(start(std::nullopt, Restart::No, {c.hang}), lines + "1\n");
    EXPECT_THAT(content(log),
                HasSubstr("The new version didn't start (its last 2 tries were cut short): this one goes on"));
    EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
  }
}

// A start by hand while a new version hangs once up, holding the instance
// guard: it isn't turned away, and once the version's wait is over it finds
// the program that tried it going on (or goes on itself): one program runs.
TEST_F(Relaunch, AStartByHandWhileANewVersionHangsOnceUpEndsWithOneProgramRunning) {
  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  const fs::path stop = dir.path() / "stop";
  const fs::path by_hand = dir.path() / "by-hand.log";
  const std::vector<std::string> env{"RELAUNCH_HELPER_DIES=wait-up", "RELAUNCH_HELPER_SETTLE_WAIT=3",
                                     "RELAUNCH_HELPER_STOP=" + stop.string()};
  auto trying = started(env, log);
  ASSERT_TRUE(says(out, "3 on trial"));
  auto second = started(env, by_hand);
  // One of the two hands over to the other, which runs as the program.
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return !second->running() || !trying->running(); },
                                                std::chrono::seconds(60), std::chrono::milliseconds(10)))
      << content(log) << content(by_hand);
  EXPECT_EQ(content(out), "1\n3 on trial\n1\n") << "one program runs after the version";
  EXPECT_THAT(content(log), HasSubstr("The new version hung soon after it started (it hadn't settled 3 s after it "
                                      "was up): this one goes on"));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
  std::ofstream(stop).close();
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(60)), 0) << content(by_hand);
  EXPECT_EQ(trying->wait_exit(std::chrono::seconds(60)), 0) << content(log);
}

// Started by hand while the restart after an update tries the new version
// (here: before the version took the guard), a start waits for the trial
// and hands over to the version once it is up; the version stays.
TEST_F(Relaunch, AStartByHandDuringATrialHandsOverToTheNewVersion) {
  EXPECT_EQ(start(RELAUNCH_HELPER_NEW), "1\n");
  const fs::path gate = dir.path() / "gate";
  const fs::path stop = dir.path() / "stop";
  const fs::path by_hand = dir.path() / "by-hand.log";
  const std::vector<std::string> env{"RELAUNCH_HELPER_TRIAL_GATE=" + gate.string(),
                                     "RELAUNCH_HELPER_STOP=" + stop.string()};
  auto trying = started(env, log);
  ASSERT_TRUE(says(log, "Trying the new version"));
  auto second = started(env, by_hand);
  ASSERT_TRUE(says(by_hand, "A new version of Quorvane is being tried: this one waits for it"));
  std::ofstream(gate).close();
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(60)), 0) << content(by_hand);
  EXPECT_EQ(content(out), "1\n2 on trial\n") << "the start by hand ran nothing of its own";
  std::ofstream(stop).close();
  EXPECT_EQ(trying->wait_exit(std::chrono::seconds(60)), 0) << content(log);
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_NEW));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
}

// The new version finds another instance running, which it hands over to:
// it was never tried, so it waits for a later start, and the process that
// tried it hands over too.
TEST_F(Relaunch, ANewVersionThatFindsAnotherInstanceWaitsForALaterStart) {
  EXPECT_EQ(start(RELAUNCH_HELPER_NEW), "1\n");
  const fs::path gate = dir.path() / "gate";
  auto trying = started({"RELAUNCH_HELPER_TRIAL_GATE=" + gate.string()}, log);
  ASSERT_TRUE(says(log, "Trying the new version"));
  {
    // Another instance: the test itself, taken while the version waits.
    auto other = SingleInstance::claim(instance.path() / "instance");
    ASSERT_TRUE(other && other->role() == SingleInstance::Role::First);
    other->mark_up();
    std::ofstream(gate).close();
    int shown = 0;
    while (shown < 2 && trying->running()) {
      pollfd p{other->listen_fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) == 1 && other->take_request() == SingleInstance::Taken::Show) ++shown;
    }
    EXPECT_EQ(shown, 2) << "the version and the start that tried it each asked it to show";
    EXPECT_EQ(trying->wait_exit(std::chrono::seconds(60)), 0) << content(log);
  }
  EXPECT_THAT(content(log), HasSubstr("Another Quorvane runs: the new version is tried at a later start"));
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre(".quorvane.next", "quorvane"));
  EXPECT_EQ(start(std::nullopt), "1\n2 on trial\n");
  EXPECT_EQ(content(program), content(RELAUNCH_HELPER_NEW));
}

// The new version never comes up and is ended (as its bound ends it) while
// a start by hand waits; that start takes the instance over and is still
// coming up when the start that tried the version takes its turn again.
// That one waits for the program to be up and has it show its window,
// rather than tell the person that a program they just started hangs.
TEST_F(Relaunch, AfterAFailedTrialAStartWaitsForTheProgramComingUpInsteadOfCallingItHung) {
  EXPECT_EQ(start(RELAUNCH_HELPER_DIES), "1\n");
  const fs::path failed_gate = dir.path() / "failed-gate";
  const fs::path up_gate = dir.path() / "up-gate";
  const fs::path stop = dir.path() / "stop";
  const fs::path by_hand = dir.path() / "by-hand.log";
  auto trying = started({"RELAUNCH_HELPER_DIES=wait", "RELAUNCH_HELPER_FAILED_GATE=" + failed_gate.string()}, log);
  std::vector<pid_t> version;
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return !(version = children_of(trying->pid())).empty(); },
                                                std::chrono::seconds(60), std::chrono::milliseconds(10)));
  auto second = started({"RELAUNCH_HELPER_UP_GATE=" + up_gate.string(), "RELAUNCH_HELPER_STOP=" + stop.string()},
                        by_hand);
  ASSERT_TRUE(says(by_hand, "this one waits for it")) << content(by_hand);

  ASSERT_EQ(::kill(version.front(), SIGKILL), 0);
  ASSERT_TRUE(says(log, "The new version didn't start (it was ended by signal 9")) << content(log);
  // The start by hand holds the guard, coming up.
  ASSERT_TRUE(says(out, "1\n1\n")) << content(by_hand);

  std::ofstream(failed_gate).close();
  ASSERT_TRUE(tracker_core::testing::poll_until(
      [&] { return content(log).find("is still starting") != std::string::npos || !trying->running(); },
      std::chrono::seconds(60), std::chrono::milliseconds(10)));
  EXPECT_TRUE(trying->running()) << "it didn't wait for the program to be up: " << content(log);
  std::ofstream(up_gate).close();
  EXPECT_EQ(trying->wait_exit(std::chrono::seconds(60)), 0) << content(log);
  EXPECT_THAT(content(log), Not(HasSubstr(std::string(NOT_ANSWERING))));
  EXPECT_EQ(content(out), "1\n1\n") << "the start that tried the version ran nothing of its own";
  EXPECT_THAT(names_in(program.parent_path()), ElementsAre("quorvane"));
  std::ofstream(stop).close();
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(60)), 0) << content(by_hand);
}

// A start by hand while the running program hangs (stopped, as a hung
// program is) ends once its wait is over, rather than waiting on it, and
// tells the person; the program, once it goes on, answers the next start.
TEST_F(Relaunch, AStartWhileTheRunningProgramHangsEndsAndTellsThePerson) {
  const fs::path stop = dir.path() / "stop";
  auto running = started({"RELAUNCH_HELPER_STOP=" + stop.string()}, log);
  ASSERT_TRUE(says(out, "1\n"));
  ASSERT_TRUE(is_up());
  std::vector<std::string> told;
  const StartTurn turn{.instance_folder = instance.path() / "instance",
                       .program = std::nullopt,
                       .answer_wait = std::chrono::milliseconds(500),
                       .tell = [&](std::string_view text) { told.emplace_back(text); }};
  ASSERT_EQ(::kill(running->pid(), SIGSTOP), 0);
  const auto hung = take_turn(turn);
  ::kill(running->pid(), SIGCONT);
  ASSERT_TRUE(std::holds_alternative<int>(hung));
  EXPECT_EQ(std::get<int>(hung), 1);
  EXPECT_THAT(told, ElementsAre(std::string(NOT_ANSWERING)));

  told.clear();
  const auto going_on = take_turn(turn);
  ASSERT_TRUE(std::holds_alternative<int>(going_on));
  EXPECT_EQ(std::get<int>(going_on), 0);
  EXPECT_THAT(told, ElementsAre());
  std::ofstream(stop).close();
  EXPECT_EQ(running->wait_exit(std::chrono::seconds(60)), 0) << content(log);
}

// A launch while the running instance is quitting waits for it to end,
// then runs in its place; one that stays open is asked to show, and one
// still quitting past the wait is reported.
TEST(TakeTurn, ALaunchWhileTheRunningOneQuitsRunsOnceItHasEnded) {
  enum class First { Stays, Quits, QuitsTooLong };
  struct Case {
    const char* what;
    First first;
    std::optional<int> code;  // none: this start runs as the program
  } cases[] = {
      {"one that runs", First::Stays, 0},
      {"one that quits", First::Quits, std::nullopt},
      {"one that is still quitting after the wait", First::QuitsTooLong, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracker_core::testing::TempFolder dir(tracker_core::testing::TempFolder::Where::ShortForSockets);
    const fs::path folder = dir.path() / "instance";
    auto claimed = SingleInstance::claim(folder);
    ASSERT_TRUE(claimed && claimed->role() == SingleInstance::Role::First);
    std::optional<SingleInstance> first(std::move(*claimed));
    first->mark_up();
    std::atomic<bool> done{false};
    std::thread running([&] {
      while (!done.load()) {
        pollfd p{first->listen_fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) != 1) continue;
        const auto taken = first->take_request(c.first != First::Stays);
        if (taken != SingleInstance::Taken::Nothing && c.first == First::Quits) {
          first.reset();  // it has ended
          return;
        }
      }
    });
    std::vector<std::string> told;
    const auto taken = take_turn(StartTurn{.instance_folder = folder,
                                           .program = std::nullopt,
                                           .patience = std::chrono::seconds(c.first == First::QuitsTooLong ? 1 : 60),
                                           .gap = std::chrono::milliseconds(10),
                                           .tell = [&](std::string_view text) { told.emplace_back(text); }});
    done.store(true);
    running.join();
    // Only a start that ends without any window tells the person.
    EXPECT_EQ(told, c.code == 1 ? std::vector<std::string>{std::string(NOT_ANSWERING)} : std::vector<std::string>{});
    if (c.code) {
      ASSERT_TRUE(std::holds_alternative<int>(taken));
      EXPECT_EQ(std::get<int>(taken), *c.code);
    } else {
      const auto* guard = std::get_if<std::expected<SingleInstance, std::string>>(&taken);
      ASSERT_TRUE(guard && *guard);
      EXPECT_EQ((*guard)->role(), SingleInstance::Role::First);
    }
  }
}

// A launch while the running instance is still coming up waits for it to be
// up and then asks it to show; one that hangs, once up or while still
// coming up, is reported once the wait on it is over, and the person told.
TEST(TakeTurn, ALaunchWaitsForAnInstanceComingUpAndReportsOneThatHangs) {
  enum class First { ComesUp, HangsUp, HangsComingUp };
  struct Case {
    const char* what;
    First first;
    std::chrono::seconds coming_up_wait;
    std::chrono::milliseconds answer_wait;
    int code;
  } cases[] = {
      {"one that comes up meanwhile", First::ComesUp, std::chrono::seconds(60), std::chrono::seconds(60), 0},
      {"one that hangs once up", First::HangsUp, std::chrono::seconds(60), std::chrono::milliseconds(200), 1},
      {"one that hangs while coming up", First::HangsComingUp, std::chrono::seconds(1),
       std::chrono::milliseconds(200), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracker_core::testing::TempFolder dir(tracker_core::testing::TempFolder::Where::ShortForSockets);
    const fs::path folder = dir.path() / "instance";
    const fs::path log = dir.path() / "log";
    auto first = SingleInstance::claim(folder);
    ASSERT_TRUE(first && first->role() == SingleInstance::Role::First);
    if (c.first == First::HangsUp) first->mark_up();
    tracker_core::testing::LoggerReset reset;
    tracker_core::log::set_stdout(false);
    ASSERT_TRUE(tracker_core::log::open_file(log));
    std::atomic<bool> done{false};
    std::atomic<bool> shown{false};
    std::thread running([&] {
      if (c.first != First::ComesUp) return;
      // Up once the launch waits for it.
      if (!tracker_core::testing::poll_until(
              [&] { return done.load() || content(log).find("is still starting") != std::string::npos; },
              std::chrono::seconds(60), std::chrono::milliseconds(10))) {
        return;
      }
      first->mark_up();
      while (!done.load() && !shown.load()) {
        pollfd p{first->listen_fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) == 1 && first->take_request() == SingleInstance::Taken::Show) shown.store(true);
      }
    });
    std::vector<std::string> told;
    const auto taken = take_turn(StartTurn{.instance_folder = folder,
                                           .program = std::nullopt,
                                           .coming_up_wait = c.coming_up_wait,
                                           .gap = std::chrono::milliseconds(10),
                                           .answer_wait = c.answer_wait,
                                           .tell = [&](std::string_view text) { told.emplace_back(text); }});
    done.store(true);
    running.join();
    ASSERT_TRUE(std::holds_alternative<int>(taken));
    EXPECT_EQ(std::get<int>(taken), c.code);
    EXPECT_EQ(shown.load(), c.first == First::ComesUp);
    EXPECT_EQ(told, c.code == 1 ? std::vector<std::string>{std::string(NOT_ANSWERING)} : std::vector<std::string>{});
    EXPECT_EQ(content(log).find("is still starting") != std::string::npos, c.first != First::HangsUp) << content(log);
  }
}

}  // namespace
}  // namespace quorvane_lib::shell
