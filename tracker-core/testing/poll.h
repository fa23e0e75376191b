#pragma once
// Waiting in tests for another thread or process to reach a state.

#include <chrono>
#include <thread>

namespace tracker_core::testing {

// Looks at the condition, pausing between looks, until it holds or `within`
// has passed; whether it held. A generous `within` keeps a loaded machine
// from failing a test that only waits.
template <class F>
bool poll_until(F&& condition, std::chrono::milliseconds within = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    if (pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace tracker_core::testing
