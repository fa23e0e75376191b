#pragma once
// Crash reports: the user's switch, the small client that keeps a report of
// a fatal signal or an unexpected termination on disk and sends it to the
// error-reporting service at the next start, and the hook that every report
// passes before it leaves the machine.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/crash_reports/report.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::crash_reports {

// The user's crash-report choice. Off when the process starts, so reports
// are dropped until the set-up step sets the stored choice.
inline std::atomic<bool> ON{false};

inline constexpr std::string_view ENVIRONMENT = "production";

// "quorvane@" and the program's version, built once.
const std::string& release_name();

struct Options {
  // The service's address: "https://<public key>@<host>/<project>". Empty:
  // nothing is captured or sent.
  std::string dsn;
  // Where reports wait for the next start.
  std::filesystem::path folder;
  // A certificate authority trusted besides the system's (tests); the file
  // QUORVANE_EXTRA_CA names when none, as for the API.
  std::optional<std::filesystem::path> trusted_ca;
};

// The address the build was given and the program's state folder.
Options default_options();

// The running client; keep it until the program's run ends.
class [[nodiscard]] Guard {
 public:
  Guard() = default;
  ~Guard();
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Whether crashes of this run are captured.
  bool capturing() const { return capturing_; }
  const Options& options() const { return options_; }

 private:
  friend Guard start(Options options);
  Options options_;
  bool capturing_ = false;
};

// Starts the client once, first thing in the program's run.
Guard start();
Guard start(Options options);

// The before-send hook: none drops the report. Removes the server name,
// user, request, breadcrumbs, extra data, modules and the device's name;
// home folders, e-mail addresses and the login name are cleaned out of the
// message, the exceptions' values and the file paths of every frame, whose
// local variables are emptied.
std::optional<Report> clean(Report report);

// Runs a task away from the caller; none: on a thread of its own
// (tracker_core::threads::spawn).
using Spawn = tracker_core::threads::Spawn;

// Sends one report of this run, cleaned by `clean`, through spawn; dropped
// when no client runs or the hook drops it. Never waits on the network and
// never fails: a report that cannot be sent is lost.
void send_event(Report report, const Spawn& spawn = {});

struct SendOutcome {
  std::size_t sent = 0;
  std::size_t dropped = 0;  // by the hook, or refused by the service for good
  std::size_t kept = 0;     // for a later start: the service could not be reached
};

// Sends the reports earlier runs left, each through `clean`. Call it once
// the switch holds the user's choice, off the main thread: it waits on the
// network.
SendOutcome send_pending(const Guard& guard);

}  // namespace quorvane_lib::crash_reports
