#pragma once
// A scripted self-updater and a pause that moves a manual clock, so the
// update task runs turn by turn in the test's thread without waiting; and
// an updater that only counts, for the task on a thread of its own.

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/updates/updater.h"
#include "tracker-core/clock.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::updates::testing {

class FakeUpdater final : public Updater {
 public:
  explicit FakeUpdater(tracker_core::ManualClock& clock) : clock_(clock) {}

  // What checks answer: the offer (none: no update), or this failure.
  std::optional<Offer> offer;
  std::optional<CheckError> check_error;
  // What downloads give: pieces of the package, each after this much time;
  // the announced size; or this failure.
  std::vector<std::string> pieces;
  std::optional<std::uint64_t> announced;
  std::chrono::milliseconds per_piece{0};
  std::optional<std::string> download_error;
  // Why every package can't run here; none: every one can.
  std::optional<std::string> cannot_run_here;
  // What installs answer.
  std::optional<std::string> install_error;

  // What happened, with the monotonic instant (ms) of every check.
  std::vector<std::int64_t> checks;
  std::vector<std::chrono::milliseconds> check_timeouts;
  int downloads = 0;
  std::vector<std::string> installed;
  int restarts = 0;

  std::expected<std::optional<Offer>, CheckError> check(std::chrono::milliseconds timeout) override {
    checks.push_back(clock_.mono_ns() / 1'000'000);
    check_timeouts.push_back(timeout);
    if (check_error) return std::unexpected(*check_error);
    return offer;
  }
  std::expected<std::string, std::string> download(const Offer&, std::chrono::milliseconds,
                                                   const Progress& progress) override {
    ++downloads;
    if (download_error) return std::unexpected(*download_error);
    std::string bytes;
    for (const std::string& piece : pieces) {
      clock_.advance_ms(per_piece.count());
      bytes += piece;
      progress(piece.size(), announced);
    }
    return bytes;
  }
  std::optional<std::string> cannot_run(std::string_view) const override { return cannot_run_here; }
  std::expected<void, std::string> install(std::string_view bytes) override {
    installed.emplace_back(bytes);
    if (install_error) return std::unexpected(*install_error);
    return {};
  }
  void restart() override { ++restarts; }

 private:
  tracker_core::ManualClock& clock_;
};

// Counts its checks from any thread and never offers anything.
class CountingUpdater final : public Updater {
 public:
  std::atomic<int> checks{0};

  std::expected<std::optional<Offer>, CheckError> check(std::chrono::milliseconds) override {
    ++checks;
    return std::nullopt;
  }
  std::expected<std::string, std::string> download(const Offer&, std::chrono::milliseconds,
                                                   const Progress&) override {
    return std::unexpected("nothing to download");
  }
  std::optional<std::string> cannot_run(std::string_view) const override { return std::nullopt; }
  std::expected<void, std::string> install(std::string_view) override { return std::unexpected("nothing to install"); }
  void restart() override {}
};

// Waits by moving the clock; a stored wake ends a wait at once.
class ClockPause final : public tracker_core::threads::Pause {
 public:
  explicit ClockPause(tracker_core::ManualClock& clock) : clock_(clock) {}

  std::vector<std::chrono::nanoseconds> waits;
  // Wall-clock time that passes during the next sleep on top of it, as if
  // the machine slept.
  std::int64_t next_sleep_extra_wall_ms = 0;

  bool wait(tracker_core::threads::Wake& wake, std::chrono::nanoseconds timeout) override {
    waits.push_back(timeout);
    if (wake.try_take()) return true;
    clock_.advance_ms(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    return false;
  }
  void sleep(std::chrono::nanoseconds time) override {
    clock_.advance_ms(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
    clock_.set_wall_ms(clock_.wall_ms() + std::exchange(next_sleep_extra_wall_ms, 0));
  }

 private:
  tracker_core::ManualClock& clock_;
};

}  // namespace quorvane_lib::updates::testing
