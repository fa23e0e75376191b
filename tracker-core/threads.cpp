#include "tracker-core/threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tracker-core/log.h"

namespace tracker_core::threads {
namespace {

// The log lines keep the name they had before the module was renamed.
constexpr std::string_view LOG_TARGET = "tracker_core::tasks";
// What an idle worker of a runner is called.
constexpr std::string_view IDLE_NAME = "tasks";

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Runs call; an exception that leaves it is logged and goes no further.
template <class F>
void caught(std::string_view name, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, in_quotes(name) + " ended with an exception: " + e.what());
  } catch (...) {
    log::error(LOG_TARGET, in_quotes(name) + " ended with an unknown exception");
  }
}

// Making a thread fails with a system error (no thread to be had) or for
// want of memory.
template <class F>
std::expected<std::invoke_result_t<F>, std::error_code> making(F&& make) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      make();
      return {};
    } else {
      return make();
    }
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

}  // namespace

void name_this_thread(std::string_view name) {
  char cut[NAME_BYTES + 1] = {};
  name.copy(cut, NAME_BYTES);
  (void)::pthread_setname_np(::pthread_self(), cut);
}

std::expected<void, std::error_code> start(std::string_view name, std::move_only_function<void()> body) {
  return making([&] {
    std::thread([name = std::string(name), body = std::move(body)]() mutable {
      name_this_thread(name);
      caught(name, body);
    }).detach();
  });
}

std::expected<std::jthread, std::error_code> start_joinable(std::string_view name,
                                                            std::move_only_function<void(std::stop_token)> body) {
  return making([&] {
    return std::jthread([name = std::string(name), body = std::move(body)](std::stop_token stop) mutable {
      name_this_thread(name);
      caught(name, [&] { body(std::move(stop)); });
    });
  });
}

struct Runner::State {
  struct Task {
    std::string name;
    Body body;
  };

  explicit State(std::size_t most_at_once) : most(std::max<std::size_t>(most_at_once, 1)) {}

  // Whether a task of that name may start now.
  bool room_for(const std::string& name) const {
    const auto found = running.find(name);
    return found == running.end() || found->second < most;
  }

  // The first queued task that may start now.
  std::deque<Task>::iterator next_startable() {
    return std::find_if(queue.begin(), queue.end(), [&](const Task& t) { return room_for(t.name); });
  }

  // How many queued tasks could start now, each name within its bound.
  std::size_t startable() const {
    std::map<std::string_view, std::size_t> taken;
    std::size_t n = 0;
    for (const Task& t : queue) {
      const auto found = running.find(t.name);
      const std::size_t busy = (found == running.end() ? 0 : found->second) + taken[t.name];
      if (busy < most) {
        ++taken[t.name];
        ++n;
      }
    }
    return n;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      name_this_thread(IDLE_NAME);
      changed.wait(lock, [&] { return (ending && queue.empty()) || next_startable() != queue.end(); });
      const auto next = next_startable();
      if (next == queue.end()) return;  // ending, with nothing left to run
      Task task = std::move(*next);
      queue.erase(next);
      ++running[task.name];
      ++busy;
      lock.unlock();
      name_this_thread(task.name);
      caught(task.name, task.body);
      task.body = nullptr;  // what it holds goes before the next task
      lock.lock();
      if (--running[task.name] == 0) running.erase(task.name);
      --busy;
      // A task of this name may start now on another worker.
      changed.notify_all();
    }
  }

  const std::size_t most;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Task> queue;
  std::map<std::string, std::size_t, std::less<>> running;  // by name
  std::vector<std::thread> workers;
  std::size_t busy = 0;  // workers running a task; the others take the next ones
  bool ending = false;
};

Runner::Runner(std::size_t most_at_once) : state_(std::make_unique<State>(most_at_once)) {}

Runner::~Runner() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  for (std::thread& worker : state_->workers) worker.join();
}

void Runner::spawn(std::string_view name, Body body) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.queue.push_back(State::Task{std::string(name), std::move(body)});
  // Each worker that runs no task (waiting, or still starting) takes one
  // task that may start; a worker is added only for such a task none of
  // them will take. A task whose name is at its bound waits for one of
  // that name to end, with no worker of its own. While the runner ends, the
  // workers left take what is queued.
  if (!s.ending && s.room_for(s.queue.back().name) && s.startable() > s.workers.size() - s.busy) {
    auto made = making([&] { s.workers.emplace_back([&s] { s.work(); }); });
    if (!made) {
      log::error(LOG_TARGET, "Couldn't start a thread for " + in_quotes(name) + ": " + made.error().message() +
                                 (s.workers.empty() ? "; it waits for the next task" : "; it waits in the queue"));
    }
  }
  s.changed.notify_all();
}

Spawn Runner::spawner(std::string_view name) {
  return [this, name = std::string(name)](Body body) { spawn(name, std::move(body)); };
}

Spawn thread_each(std::string_view name) {
  return [name = std::string(name)](Body body) {
    if (auto started = start(name, std::move(body)); !started)
      log::error(LOG_TARGET, "Couldn't start a thread for " + in_quotes(name) + ": " + started.error().message());
  };
}

void spawn(const Spawn& hook, std::string_view name, Body body) {
  if (hook) {
    hook(std::move(body));
  } else {
    thread_each(name)(std::move(body));
  }
}

namespace {

// now + timeout must fit the steady clock; a longer wait is no different
// from waiting a year.
std::chrono::nanoseconds bounded(std::chrono::nanoseconds timeout) {
  constexpr std::chrono::nanoseconds YEAR = std::chrono::hours(24 * 366);
  return std::clamp(timeout, std::chrono::nanoseconds::zero(), YEAR);
}

// The gap after a turn; false when the loop is to stop.
bool wait_gap(Loop& loop, Pause& pause, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    const std::chrono::nanoseconds left = loop.gap ? loop.gap() : std::chrono::nanoseconds::zero();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    if (!pause.wait(*loop.wake, left)) return true;
    if (stop.stop_requested()) return false;
    if (!loop.woken) return true;
    loop.woken();
  }
}

// Runs call; false when it threw (logged).
template <class F>
bool guarded(const Loop& loop, F&& call) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    log::error(loop.log_target, loop.failed + ": " + e.what());
  } catch (...) {
    log::error(loop.log_target, loop.failed + ": unknown error");
  }
  return false;
}

}  // namespace

void Wake::set() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  condition_.notify_one();
}

bool Wake::wait(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  condition_.wait_for(lock, bounded(timeout), [&] { return woken_; });
  return std::exchange(woken_, false);
}

bool Wake::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(woken_, false);
}

bool RealPause::wait(Wake& wake, std::chrono::nanoseconds timeout) { return wake.wait(timeout); }

void RealPause::sleep(std::chrono::nanoseconds time) { std::this_thread::sleep_for(bounded(time)); }

void run(Loop& loop, Pause& pause, std::stop_token stop) {
  if (loop.begin) {
    bool began = false;
    guarded(loop, [&] { began = loop.begin(); });
    if (!began) return;
  }
  while (!stop.stop_requested()) {
    const bool turned = guarded(loop, [&] { loop.turn(); });
    if (stop.stop_requested()) return;
    if (!turned && loop.back_off) {
      pause.sleep(*loop.back_off);
      continue;
    }
    bool go_on = true;
    guarded(loop, [&] { go_on = wait_gap(loop, pause, stop); });
    if (!go_on) return;
  }
}

std::expected<std::jthread, std::error_code> start(Loop loop, std::unique_ptr<Pause> pause) {
  std::string name = loop.name;
  return start_joinable(name, [loop = std::move(loop), pause = std::move(pause)](std::stop_token stop) mutable {
    std::stop_callback wake(stop, [w = loop.wake] { w->set(); });
    run(loop, *pause, stop);
  });
}

}  // namespace tracker_core::threads
