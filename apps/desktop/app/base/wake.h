#pragma once
// The two ways one thread wakes another that waits between passes.
//
// Wake: the tracker thread's flag. A set while the tracker is busy is kept:
// its next wait returns at once.
//
// Notify: the sync and update tasks' handle with one stored permit. A notify
// while nobody waits is kept, so the next wait returns at once; however many
// notifies come during a pass, they give exactly one more pass.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvane_lib::base {

class Wake {
 public:
  // Sets the flag and wakes the waiter. Any thread.
  void set();
  // Waits until the flag is set or the time-out has passed since the call,
  // whichever comes first; returns the flag and clears it. A spurious
  // wake-up waits again for the rest of the time.
  bool wait(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

class Notify {
 public:
  // Stores the permit (one at most) and wakes a waiter.
  void notify();
  // Waits until a permit is there and takes it.
  void wait();
  // The same, giving up after the time-out; true when a permit was taken.
  bool wait_for(std::chrono::nanoseconds timeout);
  // Takes a permit if one is there, without waiting.
  bool try_take();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool permit_ = false;
};

}  // namespace quorvane_lib::base
