#include "tracker-core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/file.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/scripted_pause.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::threads {
namespace {

// Only against a hang: every wait below ends as soon as what it waits for
// happened.
constexpr auto HANG = std::chrono::seconds(60);

// Tasks wait here until the test opens it; it counts who is inside.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_inside_ = std::max(most_inside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_inside(int n) { return wait([&] { return inside_ == n; }); }
  bool wait_passed(int n) { return wait([&] { return passed_ == n; }); }
  int most_inside() {
    std::lock_guard lock(mutex_);
    return most_inside_;
  }

 private:
  template <class P>
  bool wait(P done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, HANG, done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int most_inside_ = 0;
  int passed_ = 0;
};

// The threads of this process.
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether the threads of this process come down to at most n. A joined
// thread leaves /proc a moment after its join returned (the kernel wakes
// the join before it takes the thread away), later still on a busy machine.
bool threads_come_to(int n) {
  return testing::poll_until([&] { return thread_count() <= n; }, HANG, std::chrono::milliseconds(1));
}

std::string this_thread_name() {
  char name[NAME_BYTES + 1] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// The log written while it lives, standard output silenced.
class LogFile {
 public:
  LogFile() {
    log::set_stdout(false);
    EXPECT_TRUE(log::open_file(folder_.path() / "test.log"));
  }
  std::string text() const {
    auto fd = file::open_read(folder_.path() / "test.log");
    if (!fd) return {};
    return file::read_all(*fd, 1 << 20).value_or("");
  }
  // Waits for a line holding `part` (a detached thread writes it).
  bool wait_for(const std::string& part) const {
    return testing::poll_until([&] { return text().find(part) != std::string::npos; }, HANG,
                               std::chrono::milliseconds(1));
  }

 private:
  testing::LoggerReset reset_;
  testing::TempFolder folder_;
};

TEST(TaskRunner, RunsNoMoreThanItsBoundAtOnceAndDrainsTheQueue) {
  constexpr int TASKS = 50;
  Gate gate;
  std::atomic<int> ran{0};
  const int before = thread_count();
  {
    Runner runner(3);
    for (int i = 0; i < TASKS; ++i) {
      runner.spawn("gated", [&] {
        gate.pass();
        ++ran;
      });
    }
    ASSERT_TRUE(gate.wait_inside(3));
    // Workers start only as tasks are queued, so these are all there are.
    EXPECT_EQ(thread_count(), before + 3);
    gate.open();
    ASSERT_TRUE(gate.wait_passed(TASKS));
  }
  EXPECT_EQ(ran.load(), TASKS);
  EXPECT_EQ(gate.most_inside(), 3);
  EXPECT_TRUE(threads_come_to(before)) << thread_count() << " threads, " << before << " before: the workers were joined";
}

// A burst of page commands through the hook the program makes of its
// runner: they share its bounded workers instead of a thread each.
TEST(TaskRunner, TasksThroughTheProgramsRunnerShareItsBound) {
  constexpr int TASKS = 300;
  Gate gate;
  const int before = thread_count();
  {
    Runner runner(BACKGROUND_AT_ONCE);
    const Spawn hook = runner.spawner("command");
    for (int i = 0; i < TASKS; ++i) spawn(hook, "command", [&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_inside(static_cast<int>(BACKGROUND_AT_ONCE)));
    EXPECT_LE(thread_count(), before + static_cast<int>(BACKGROUND_AT_ONCE));
    gate.open();
    ASSERT_TRUE(gate.wait_passed(TASKS));
  }
  EXPECT_EQ(gate.most_inside(), static_cast<int>(BACKGROUND_AT_ONCE));
}

// Without a hook a task is not lost: it runs on a thread named after it.
TEST(TaskRunner, ATaskWithoutAHookRunsOnAThreadOfItsOwn) {
  // Shared: the detached thread may still hold it after the test has read it.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> name;
  };
  auto seen = std::make_shared<Seen>();
  spawn(Spawn{}, "crash-report", [seen] {
    std::lock_guard lock(seen->mutex);
    seen->name = this_thread_name();
    seen->changed.notify_all();
  });
  std::unique_lock lock(seen->mutex);
  ASSERT_TRUE(seen->changed.wait_for(lock, HANG, [&] { return seen->name.has_value(); }));
  EXPECT_EQ(*seen->name, "crash-report");
}

// A slow kind of task asked for again and again fills only its own bound:
// another kind starts at once, and each kind keeps its order.
TEST(TaskRunner, TasksOfOneNameNeverHoldUpAnotherName) {
  Gate slow;
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  const int before = thread_count();
  {
    Runner runner(2);
    for (int i = 0; i < 40; ++i) runner.spawn("timesheet", [&] { slow.pass(); });
    ASSERT_TRUE(slow.wait_inside(2));
    Gate quick;
    for (const char* name : {"sign_out-1", "sign_out-2", "sign_out-3"}) {
      runner.spawn("sign_out", [&, name] {
        note(name);
        quick.pass();
      });
    }
    // Two of them at once, while every worker of the slow kind is held.
    ASSERT_TRUE(quick.wait_inside(2));
    EXPECT_EQ(thread_count(), before + 4);
    quick.open();
    ASSERT_TRUE(quick.wait_passed(3));
    EXPECT_EQ(slow.most_inside(), 2);
    slow.open();
    ASSERT_TRUE(slow.wait_passed(40));
  }
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "sign_out-3") << "the third waited for one of the first two";
  EXPECT_TRUE(threads_come_to(before)) << thread_count() << " threads, " << before << " before";
}

TEST(TaskRunner, AHookTakesTheTaskInstead) {
  std::vector<Body> taken;
  const Spawn hook = [&](Body body) { taken.push_back(std::move(body)); };
  bool ran = false;
  spawn(hook, "command", [&] { ran = true; });
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_FALSE(ran);
  taken.front()();
  EXPECT_TRUE(ran);
}

TEST(TaskRunner, NamesEachThreadAfterItsTask) {
  std::mutex mutex;
  std::vector<std::string> names;
  const auto record = [&] {
    std::lock_guard lock(mutex);
    names.push_back(this_thread_name());
  };
  {
    Runner runner(1);
    runner.spawn("command", record);
    runner.spawner("crash-report")(record);
    // Linux keeps 15 bytes of a name.
    runner.spawn("a-name-longer-than-fifteen", record);
  }
  // Tasks of different names run side by side, in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-name-longer-t", "command", "crash-report"}));
}

TEST(TaskRunner, AnEscapingExceptionIsLoggedAndTheWorkerGoesOn) {
  LogFile log;
  bool after = false;
  {
    Runner runner(1);
    runner.spawn("throws", [] { throw std::runtime_error("boom"); });
    runner.spawn("throws-anything", [] { throw 42; });
    runner.spawn("after", [&] { after = true; });
  }
  EXPECT_TRUE(after) << "the worker ended with the first exception";
  const std::string text = log.text();
  EXPECT_NE(text.find("[tracker_core::tasks][ERROR] \"throws\" ended with an exception: boom"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"throws-anything\" ended with an unknown exception"), std::string::npos) << text;
}

TEST(OwnThread, IsNamedAndAnEscapingExceptionIsLogged) {
  LogFile log;
  std::mutex mutex;
  std::string name;
  ASSERT_TRUE(start("detached", [&] {
    {
      std::lock_guard lock(mutex);
      name = this_thread_name();
    }
    throw std::runtime_error("gone");
  }));
  ASSERT_TRUE(log.wait_for("\"detached\" ended with an exception: gone")) << log.text();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(name, "detached");
  }

  // One the caller keeps ends when asked.
  std::string kept_name;
  {
    auto kept = start_joinable("kept", [&](std::stop_token stop) {
      kept_name = this_thread_name();
      while (!stop.stop_requested()) std::this_thread::yield();
      throw std::logic_error("stopped");
    });
    ASSERT_TRUE(kept);
  }
  EXPECT_EQ(kept_name, "kept");
  EXPECT_NE(log.text().find("\"kept\" ended with an exception: stopped"), std::string::npos) << log.text();
}

TEST(OwnThread, TheHookForRareWorkStartsAThreadEach) {
  Gate gate;
  const Spawn each = thread_each("quit");
  std::mutex mutex;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    each([&] {
      {
        std::lock_guard lock(mutex);
        names.push_back(this_thread_name());
      }
      gate.pass();
    });
  }
  // All three run at once: none waits behind another.
  ASSERT_TRUE(gate.wait_inside(3));
  gate.open();
  ASSERT_TRUE(gate.wait_passed(3));
  EXPECT_EQ(names, (std::vector<std::string>{"quit", "quit", "quit"}));
}

// --- Wake and Loop ------------------------------------------------------

TEST(Wake, SetsBeforeTheWaitAreOneWakeAndATakenWakeIsGone) {
  using namespace std::chrono_literals;
  Wake wake;
  wake.set();
  wake.set();
  EXPECT_TRUE(wake.wait(HANG));
  EXPECT_FALSE(wake.wait(0ns)) << "two sets are one wake";
  EXPECT_FALSE(wake.wait(-1s)) << "a time-out already past waits for nothing";
  wake.set();
  EXPECT_TRUE(wake.try_take());
  EXPECT_FALSE(wake.try_take());
}

TEST(Wake, ASetFromAnotherThreadEndsTheWait) {
  Wake wake;
  std::thread setter([&] { wake.set(); });
  EXPECT_TRUE(wake.wait(HANG));
  setter.join();
}

using testing::ScriptedPause;

// A loop of the test's turn and gap that logs under "test".
Loop test_loop(Wake& wake, std::function<void()> turn, std::function<std::chrono::nanoseconds()> gap) {
  return Loop{.name = "loop",
              .log_target = "test",
              .failed = "Couldn't turn",
              .wake = &wake,
              .begin = {},
              .turn = std::move(turn),
              .gap = std::move(gap),
              .woken = {},
              .back_off = std::nullopt};
}

TEST(Loop, AWakeEndsTheGapOrIsAnsweredAndTheGapGoesOn) {
  struct Case {
    const char* name;
    bool answers_wakes;
    std::vector<std::string> seen;
    int turns;
  };
  for (const Case& c : {
           Case{"a wake ends the gap", false, {"woken 7ns", "waited 7ns"}, 2},
           Case{"a wake is answered and the gap goes on", true, {"woken 7ns", "waited 7ns"}, 1},
       }) {
    Wake wake;
    ScriptedPause pause(2);
    int turns = 0;
    int answered = 0;
    Loop loop = test_loop(
        wake,
        [&] {
          // Sets during a turn are kept for the gap after it.
          if (++turns == 1) wake.set();
        },
        [] { return std::chrono::nanoseconds(7); });
    if (c.answers_wakes) loop.woken = [&] { ++answered; };
    run(loop, pause, pause.stop.get_token());
    EXPECT_EQ(pause.seen, c.seen) << c.name;
    EXPECT_EQ(turns, c.turns) << c.name;
    EXPECT_EQ(answered, c.answers_wakes ? 1 : 0) << c.name;
  }
}

TEST(Loop, NoGapLeftTurnsAtOnce) {
  Wake wake;
  ScriptedPause pause(1);
  int turns = 0;
  Loop loop = test_loop(wake, [&] { ++turns; }, [&] { return std::chrono::nanoseconds(turns < 3 ? 0 : 5); });
  run(loop, pause, pause.stop.get_token());
  EXPECT_EQ(turns, 3);
  EXPECT_EQ(pause.seen, (std::vector<std::string>{"waited 5ns"}));
}

TEST(Loop, AFailedTurnIsLoggedAndBacksOffOrWaitsItsGap) {
  for (const std::optional<std::chrono::nanoseconds> back_off :
       {std::optional<std::chrono::nanoseconds>(), std::optional(std::chrono::nanoseconds(3))}) {
    LogFile log;
    Wake wake;
    ScriptedPause pause(1);
    int turns = 0;
    Loop loop = test_loop(
        wake,
        [&] {
          if (++turns == 1) throw std::runtime_error("broken");
          if (turns == 2) throw 7;
        },
        [] { return std::chrono::nanoseconds(9); });
    loop.back_off = back_off;
    run(loop, pause, pause.stop.get_token());
    const auto expected = back_off ? std::vector<std::string>{"slept 3ns", "slept 3ns", "waited 9ns"}
                                   : std::vector<std::string>{"waited 9ns"};
    EXPECT_EQ(pause.seen, expected);
    EXPECT_EQ(turns, back_off ? 3 : 1) << "without a back-off the failed turn's gap stops the loop here";
    EXPECT_NE(log.text().find("[test][ERROR] Couldn't turn: broken"), std::string::npos) << log.text();
    if (back_off) {
      EXPECT_NE(log.text().find("[test][ERROR] Couldn't turn: unknown error"), std::string::npos) << log.text();
    }
  }
}

TEST(Loop, ItsFirstStepComesBeforeAnyTurnAndMayEndTheLoop) {
  struct Case {
    const char* name;
    std::function<bool()> begin;
    int turns;
    const char* logged;
  };
  for (const Case& c : {
           Case{"made", [] { return true; }, 1, nullptr},
           Case{"refused", [] { return false; }, 0, nullptr},
           Case{"thrown", []() -> bool { throw std::runtime_error("no platform"); }, 0, "[test][ERROR] Couldn't turn: no platform"},
       }) {
    LogFile log;
    Wake wake;
    ScriptedPause pause(1);
    int turns = 0;
    int begun_before_turns = -1;
    Loop loop = test_loop(wake, [&] { ++turns; }, [] { return std::chrono::nanoseconds(5); });
    loop.begin = [&] {
      begun_before_turns = turns;
      return c.begin();
    };
    run(loop, pause, pause.stop.get_token());
    EXPECT_EQ(begun_before_turns, 0) << c.name << ": the first step runs once, before the first turn";
    EXPECT_EQ(turns, c.turns) << c.name;
    EXPECT_EQ(pause.seen.size(), static_cast<std::size_t>(c.turns)) << c.name << ": an ended loop waits no gap";
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
}

TEST(Loop, DroppingItsThreadStopsALoopInItsGap) {
  Wake wake;
  std::atomic<int> turns{0};
  std::string name;
  {
    Loop loop = test_loop(
        wake,
        [&] {
          if (turns.fetch_add(1) == 0) name = this_thread_name();
        },
        [] { return std::chrono::nanoseconds(HANG * 10); });
    loop.name = "looping";
    auto started = start(std::move(loop));
    ASSERT_TRUE(started);
    ASSERT_TRUE(testing::poll_until([&] { return turns.load() == 1; }, HANG, std::chrono::milliseconds(1)));
  }
  // Back here only once the thread ended, long before its gap would have.
  EXPECT_EQ(turns.load(), 1);
  EXPECT_EQ(name, "looping");
}

}  // namespace
}  // namespace tracker_core::threads
