#pragma once
// Note window helpers that are queued and never run: a test's note window
// builds nothing and starts no thread that could outlive the test.

#include <chrono>
#include <deque>
#include <functional>
#include <utility>

#include "apps/desktop/app/quick_note/window.h"

namespace quorvane_lib::quick_note::testing {

class HeldThreads final : public Threads {
 public:
  void start(std::function<void()> body) override { held_.push_back(std::move(body)); }
  void sleep(std::chrono::milliseconds) override {}

 private:
  std::deque<std::function<void()>> held_;
};

}  // namespace quorvane_lib::quick_note::testing
