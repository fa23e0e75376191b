#pragma once
// A pause for loops under test: no real time passes. Each wait follows a
// step of the test's script (moves a manual clock, does what a person or
// another thread would, takes the wake or leaves it), and the loop is asked
// to stop after the last step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/threads.h"

namespace tracker_core::testing {

class ScriptedPause final : public threads::Pause {
 public:
  struct Step {
    std::int64_t advance_ms = 0;
    // Whether this wait takes a wake that is set; one left is kept.
    bool takes_wake = false;
    std::function<void()> action{};
  };

  // `waits` waits, each taking a wake that is set.
  explicit ScriptedPause(int waits) : steps_(static_cast<std::size_t>(waits), Step{.takes_wake = true}) {}
  // The steps in turn, each moving the clock.
  ScriptedPause(ManualClock& clock, std::vector<Step> steps) : clock_(&clock), steps_(std::move(steps)) {}

  bool wait(threads::Wake& wake, std::chrono::nanoseconds timeout) override {
    timeouts.push_back(timeout);
    if (timeouts.size() > steps_.size()) {
      stop.request_stop();
      return false;
    }
    const Step& step = steps_[timeouts.size() - 1];
    if (clock_) clock_->advance_ms(step.advance_ms);
    if (step.action) step.action();
    if (timeouts.size() == steps_.size()) stop.request_stop();
    const bool woken = step.takes_wake && wake.try_take();
    seen.push_back((woken ? "woken " : "waited ") + text(timeout));
    return woken;
  }

  void sleep(std::chrono::nanoseconds time) override {
    if (!sleeps) ADD_FAILURE() << "this loop never sleeps";
    seen.push_back("slept " + text(time));
  }

  // Whether the loop may sleep; a sleep otherwise fails the test.
  bool sleeps = true;
  // Each wait's time-out, in turn.
  std::vector<std::chrono::nanoseconds> timeouts;
  // "woken 5ms", "waited 7ns", "slept 3ns", in turn.
  std::vector<std::string> seen;
  std::stop_source stop;

 private:
  static std::string text(std::chrono::nanoseconds time) {
    constexpr std::int64_t MS = 1'000'000;
    const std::int64_t ns = time.count();
    return ns != 0 && ns % MS == 0 ? std::to_string(ns / MS) + "ms" : std::to_string(ns) + "ns";
  }

  ManualClock* clock_ = nullptr;
  std::vector<Step> steps_;
};

}  // namespace tracker_core::testing
