#pragma once
// The update subsystem's own state between the update task's steps and
// across restarts: the package that is ready (kept in a file when possible,
// else in memory), since when an update has been waiting, what the page is
// told about the ready package and a download, and the release notes of the
// version just installed.
//
// None of the operations returns an error: a failure is logged and the work
// goes on. Each lock is held only for the copy, swap or store access it
// guards, never two at once, never while a package is written to disk, and
// the status is published only after every lock is released.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/app/base/lock_order.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::store {
class Store;
}  // namespace quorvane_lib::store

namespace quorvane_lib::updates {

namespace json = tracker_core::json;

// The ready package as the page sees it ("update" in the status).
struct UpdateStatus {
  std::string version;
  bool installing = false;  // false while it waits

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// A download in progress, or one that failed ("download" in the status).
struct DownloadStatus {
  std::string version;
  std::optional<std::uint8_t> percent;  // none when the server announced no size
  bool failed = false;
  // Why the offered package is never used here (it can't run here, or its
  // signature doesn't hold), for the person; none when a later try may do.
  std::optional<std::string> problem = std::nullopt;

  // Whole percent of a package received: the bytes received (at most the
  // announced size) times 100 over the announced size, rounded down; none
  // when no size, or a size of 0, was announced.
  static std::optional<std::uint8_t> percent_of(std::uint64_t received, std::optional<std::uint64_t> size);

  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};

// The release notes of an installed version. Kept under "whatsNew".
struct WhatsNew {
  std::string version;
  std::string notes;  // "" when the offer had none
  bool seen = false;  // false when missing on reading

  friend bool operator==(const WhatsNew&, const WhatsNew&) = default;
};

// Since when a ready update has been waiting to install. Kept under
// "updateWaiting".
struct Waiting {
  std::string from;  // the version that ran when an update first became ready
  std::int64_t since_ms = 0;

  friend bool operator==(const Waiting&, const Waiting&) = default;
};

// The package that is ready to install; in memory only.
struct Ready {
  struct File {
    std::filesystem::path path;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Memory {
    std::string bytes;
    friend bool operator==(const Memory&, const Memory&) = default;
  };

  using Package = std::variant<File, Memory>;

  Package package;
  std::string version;
  std::string signature;  // as the offer gave it
  std::int64_t since_ms = 0;

  // Removes the package's file when it is one, ignoring any failure (a file
  // already gone is fine); a package in memory is simply dropped.
  void discard() &&;
};

bool read_json(json::Value v, WhatsNew& out, std::string& err);
bool read_json(json::Value v, Waiting& out, std::string& err);
// {"version","installing"}
void to_json(json::Out& out, const UpdateStatus& status);
// {"version","percent","failed"}, "percent" null when none.
void to_json(json::Out& out, const DownloadStatus& status);
// {"version","notes","seen"}
void to_json(json::Out& out, const WhatsNew& notes);
// {"from","sinceMs"}
void to_json(json::Out& out, const Waiting& waiting);

// An offered package that can never run on this system (a program for
// another processor, say): let go once, with why, and not fetched again
// while the service offers it.
struct CantRun {
  std::string version;
  std::string signature;
  std::string reason;

  friend bool operator==(const CantRun&, const CantRun&) = default;
};

// The update subsystem's part of the application state. Starts with nothing
// shown, nothing ready, no folder, every time 0 and every flag down. Each
// value has its own lock, in its place in the state's lock order.
struct Updates {
  base::Guarded<std::optional<UpdateStatus>> status{base::Rank::UpdateStatus};
  base::Guarded<std::optional<DownloadStatus>> download{base::Rank::DownloadStatus};
  base::Guarded<std::optional<Ready>> ready{base::Rank::UpdateReady};  // at most one
  // The updates folder, chosen once at start; none when no folder was found.
  base::Guarded<std::optional<std::filesystem::path>> folder{base::Rank::UpdateFolder};
  // The last offer whose package can't run here; for this process's life.
  base::Guarded<std::optional<CantRun>> cant_run{base::Rank::UpdateCantRun};
  // Wakes the update task.
  tracker_core::threads::Wake task_wake;
  // Raised when a kept file proved unusable for installing: from then on
  // packages wait in memory only, for the rest of the process's life.
  std::atomic<bool> file_no_good{false};

  // Application times in epoch ms, 0 for none; all three go to 0 when work
  // starts. An automatic end of work just after a sleep is no end here.
  std::atomic<std::int64_t> work_ended_ms{0};  // when work last ended
  std::atomic<std::int64_t> woke_ms{0};        // the start, or the last return from sleep
  std::atomic<std::int64_t> asked_ms{0};       // when the user last asked for the update
  std::atomic<bool> shutting_down{false};      // power-off ended work: nothing installs afterwards
  std::atomic<bool> launching{false};          // an install is being launched
  std::atomic<bool> quitting{false};           // a quit is under way; its own task installs
  std::atomic<bool> act_now{false};            // the update task is to check at once
  std::atomic<bool> from_before{false};        // a package kept by an earlier run may install
};

// What the operations reach of the application state: the updates block,
// the store under its lock, the running version, the application's time and
// its publishing.
struct Context {
  Updates& updates;
  base::Guarded<store::Store>& store;
  std::string_view running_version;  // as the status's "version" shows it
  // Application time: the wall clock in epoch ms plus the server's offset.
  std::function<std::int64_t()> now_ms;
  // Builds the status, sends it to every window and refreshes the tray.
  std::function<void()> publish;
};

// Keeps a downloaded package: in the kept file of its version, recorded
// under "updateKept", when the folder takes it; else in memory, with
// "updateKept" removed. Does not place the result in the ready slot: the
// caller does. A package larger than plan::MAX_PACKAGE_BYTES is not kept.
std::optional<Ready> keep(const Context& context, std::string version, std::string signature, std::string&& bytes);

// Empties the ready slot, deleting the package's file, and removes
// "updateKept" either way. Publishes nothing.
void let_go(const Context& context);

// Notes since when an update has been waiting, unless a note made while
// this version runs exists: the wait counts from the first note across
// restarts and newer packages.
void note_waiting(const Context& context);
void forget_waiting(const Context& context);

// The version of the ready package.
std::optional<std::string> ready_version(const Context& context);

enum class Installing : std::uint8_t { No, Yes };

// Shows a version as ready, waiting or installing; publishes only on a change.
void show(const Context& context, std::string_view version, Installing installing);
// Shows the ready package as waiting, or nothing when none is ready;
// publishes only on a change.
void show_waiting(const Context& context);
// Sets the download status; publishes only on a change.
void note_download(const Context& context, std::optional<DownloadStatus> download);

// The stored release notes when they belong to the running version, seen or
// not; nothing otherwise, and on any failure to read them. The caller holds
// no lock of the store or after it.
std::optional<WhatsNew> whats_new(const Context& context);
// Marks the running version's notes as seen. Publishes nothing.
void dismiss_whats_new(const Context& context);

}  // namespace quorvane_lib::updates
