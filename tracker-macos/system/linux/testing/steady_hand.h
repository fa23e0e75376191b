#pragma once
// A person's hand that moves the pointer without ever pausing, as one who
// drags, draws or plays does: a pixel to and fro every 50 ms for as long as
// asked. The desktop takes each move through `move` (the distance along x),
// which says whether it did. A hand the desktop kept waiting (a busy
// compositor) moves on at once and keeps its pace from there: never a
// pause, never a burst.

#include <chrono>
#include <functional>
#include <thread>

namespace tracker_macos::linux_system::testing {

inline bool steady_hand(std::chrono::seconds how_long, const std::function<bool(int dx)>& move) {
  using Steady = std::chrono::steady_clock;
  constexpr auto STEP = std::chrono::milliseconds(50);
  const auto end = Steady::now() + how_long;
  int dx = 1;
  for (auto next = Steady::now(); Steady::now() < end; next += STEP) {
    if (!move(dx)) return false;
    dx = -dx;
    if (Steady::now() > next + STEP) next = Steady::now() - STEP;
    std::this_thread::sleep_until(next + STEP);
  }
  return true;
}

}  // namespace tracker_macos::linux_system::testing
