#pragma once
// Waiting in tests for another thread or process to reach a state.

#include <algorithm>
#include <chrono>
#include <concepts>
#include <thread>
#include <utility>

namespace tracker_core::testing {

// Looks at the condition until it holds or `within` has passed; whether it
// held. Between two looks `between(left)` runs with the time left: it waits
// for something to happen (at most about that long), or does the work that
// makes it happen, such as a turn of a main loop. A generous `within` keeps a
// loaded machine from failing a test that only waits.
template <class F, class Between>
  requires std::invocable<Between&, std::chrono::milliseconds>
bool poll_until(F&& condition, std::chrono::milliseconds within, Between&& between) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    between(left);
  }
  return true;
}

// The same, pausing between looks (yielding when the pause is none).
template <class F>
bool poll_until(F&& condition, std::chrono::milliseconds within = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  return poll_until(std::forward<F>(condition), within, [pause](std::chrono::milliseconds left) {
    if (pause.count() > 0) {
      std::this_thread::sleep_for(std::min(pause, left));
    } else {
      std::this_thread::yield();
    }
  });
}

}  // namespace tracker_core::testing
