#pragma once
// The update task's part of the application state: plain values here; the
// update task, its checks and its install rules fill and read them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/state/lock_order.h"
#include "apps/desktop/app/state/wake.h"

namespace quorvane_lib::state {

// The update being offered or installed, as the page shows it.
struct UpdateStatus {
  std::string version;
  bool installing = false;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// A running or failed download, as the page shows it.
struct DownloadStatus {
  std::string version;
  std::optional<std::uint8_t> percent;  // 0 to 100
  bool failed = false;

  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};

// A downloaded package that waits to install: a file in the keep folder, or
// the bytes in memory when no file could be kept.
struct ReadyUpdate {
  std::optional<std::filesystem::path> file;
  std::vector<std::uint8_t> bytes;
  std::string version;
  std::string signature;
  std::int64_t since_ms = 0;  // when it became ready
};

// Built empty: no package, no statuses, no folder, every time 0 and every
// flag false. All atomic accesses use the default (sequentially consistent)
// order.
struct Updates {
  Guarded<std::optional<ReadyUpdate>> ready{Rank::UpdateReady};
  Guarded<std::optional<UpdateStatus>> status{Rank::UpdateStatus};
  Guarded<std::optional<DownloadStatus>> download{Rank::DownloadStatus};
  Guarded<std::optional<std::filesystem::path>> folder{Rank::UpdateFolder};
  // Wakes the update task.
  Notify task_wake;
  // Epoch ms in the application's time; 0 = none.
  std::atomic<std::int64_t> work_ended_ms{0};  // work last ended (not after a sleep)
  std::atomic<std::int64_t> woke_ms{0};        // start, or the last return from sleep
  std::atomic<std::int64_t> asked_ms{0};       // the person last asked for the update
  std::atomic<bool> shutting_down{false};      // power-off ended work; never cleared
  std::atomic<bool> launching{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> act_now{false};            // the task is to check at once
  std::atomic<bool> from_before{false};        // a package kept by an earlier run may install
  std::atomic<bool> file_no_good{false};       // keep later packages in memory
};

}  // namespace quorvane_lib::state
