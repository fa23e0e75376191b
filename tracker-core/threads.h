#pragma once
// The program's background threads, all made one way: each thread carries a
// name the system's tools show, and each body runs inside a catch that logs
// what escapes it, since an exception leaving a thread ends the whole
// program without a word.
//
// Long-running work (the tracker, the sync task, the update task, watchers)
// gets a thread of its own from start. Short work (page commands, report
// sends) goes to a Runner, which runs a bounded number of
// tasks of one name at once and queues the rest, so a burst of calls cannot
// start a thread each, and a burst of one kind (a slow command asked again
// and again) never holds up another kind. A task must never wait for
// another task of the same runner: the one waited for may sit in the queue
// behind it. Whatever waits for other work belongs on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace tracker_core::threads {

using Body = std::function<void()>;

// Runs a body away from the caller and returns at once: the hook modules
// take so that tests can run the body where they choose.
using Spawn = std::function<void(Body)>;

// Linux keeps 15 bytes of a thread's name; longer names are cut.
inline constexpr std::size_t NAME_BYTES = 15;

// Names the calling thread.
void name_this_thread(std::string_view name);

// Runs body on a detached thread of its own. Fails when the system gives no
// thread (body is then dropped).
std::expected<void, std::error_code> start(std::string_view name, std::move_only_function<void()> body);

// The same on a thread the caller keeps: dropping the handle asks the body
// to stop (through its stop token) and waits for it.
std::expected<std::jthread, std::error_code> start_joinable(std::string_view name,
                                                            std::move_only_function<void(std::stop_token)> body);

// Runs queued tasks, at most `most_at_once` of one name at a time, each on
// a worker thread named after the task while it runs. Tasks of one name
// start in the order given; a task never waits behind tasks of another
// name. Workers are started as tasks can start and wait for more when none
// can. The names are the program's own (never taken from data), so the
// workers number at most `most_at_once` times the names in use.
class Runner {
 public:
  explicit Runner(std::size_t most_at_once);
  // Runs what is queued, then joins the workers.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Queues body and returns at once. When no worker can be started the task
  // waits in the queue for the next one (logged).
  void spawn(std::string_view name, Body body);

  // A hook that queues here under `name`.
  Spawn spawner(std::string_view name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many short tasks of one name the program's runner runs at once. The
// program makes that runner once where it is wired and hands it on.
inline constexpr std::size_t BACKGROUND_AT_ONCE = 4;

// A hook that starts a thread of its own under `name` for each body, for
// rare work that must not wait behind the runner's queue (quitting).
Spawn thread_each(std::string_view name);

// Runs body through hook, or on a thread of its own under `name` (as
// thread_each) when the hook is empty.
void spawn(const Spawn& hook, std::string_view name, Body body);

// --- Loops ----------------------------------------------------------------

// How one thread wakes another that waits between turns: one stored flag. A
// set while nobody waits is kept, so the next wait returns at once; however
// many sets come during a turn, they give exactly one wake.
class Wake {
 public:
  // Sets the flag and wakes the waiter. Any thread.
  void set();
  // Waits until the flag is set or the time-out has passed, whichever comes
  // first; true when the flag was set (it is taken). A spurious wake-up
  // waits again for the rest of the time.
  bool wait(std::chrono::nanoseconds timeout);
  // Takes the flag if it is set, without waiting.
  bool try_take();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

// How a loop lets time pass; tests move a manual clock instead.
class Pause {
 public:
  virtual ~Pause() = default;
  // Until the wake is set (true: taken) or the time-out passes (false).
  virtual bool wait(Wake& wake, std::chrono::nanoseconds timeout) = 0;
  // The time, whatever happens.
  virtual void sleep(std::chrono::nanoseconds time) = 0;
};

// Waits and sleeps for real.
class RealPause final : public Pause {
 public:
  bool wait(Wake& wake, std::chrono::nanoseconds timeout) override;
  void sleep(std::chrono::nanoseconds time) override;
};

// A long-running loop: a turn, then the gap after it, until stopped. A stop
// request sets the wake, so a loop in its gap stops at once.
struct Loop {
  // The thread's name.
  std::string name;
  // Where a failed turn is logged, and what is said before the reason.
  std::string log_target;
  std::string failed;
  // What ends the gap early. It must outlive the loop.
  Wake* wake = nullptr;
  // Run once on the loop's thread before the first turn, for what must be
  // made there; false (or a throw, logged as `failed`) ends the loop before
  // it turns. Empty: nothing to make.
  std::function<bool()> begin;
  std::function<void()> turn;
  // What is left of the gap after a turn; asked again after each wake that
  // `woken` answers. Nothing left: the next turn comes at once.
  std::function<std::chrono::nanoseconds()> gap;
  // Empty: a wake ends the gap. Otherwise it is called on a wake and the
  // rest of the gap is waited out.
  std::function<void()> woken;
  // After a turn that threw: this time instead of the gap; none: the gap.
  std::optional<std::chrono::nanoseconds> back_off;
};

// Runs the loop on the calling thread until stop is asked. Whatever a turn
// or its gap throws is logged as `failed` and the loop goes on.
void run(Loop& loop, Pause& pause, std::stop_token stop);

// Runs the loop on a thread of its own, named after it; dropping the handle
// stops the loop and waits for it.
std::expected<std::jthread, std::error_code> start(Loop loop,
                                                   std::unique_ptr<Pause> pause = std::make_unique<RealPause>());

}  // namespace tracker_core::threads
