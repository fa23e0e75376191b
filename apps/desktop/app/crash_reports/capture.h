#pragma once
// Fatal signals and unexpected terminations, written to disk as they happen
// and read back as reports at the next start.
//
// The signal handler may run with the heap or the loader in any state, so
// it only copies what was prepared when the handlers were installed into a
// file of "key value" lines, with system calls that are safe there. Reading
// that file back into a report happens in a later, healthy run.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/desktop/app/crash_reports/report.h"

namespace quorvane_lib::crash_reports::capture {

struct Setup {
  std::filesystem::path folder;  // exists and is the user's alone
  std::string event_id;          // the id this run's report would carry
  std::string release;
  std::string environment;
};

// Installs the handlers for the process; false when they already are.
// The report is written only while the crash-report switch is on.
bool install(const Setup& setup);
// Puts back what was there before install.
void uninstall();

// A report an earlier run left, or why its file could not be read.
struct Pending {
  std::filesystem::path file;
  std::expected<Report, std::string> report;
};
// The reports in the folder, oldest first. Half-written files are removed
// and at most MAX_PENDING are kept, the newest.
std::vector<Pending> read_pending(const std::filesystem::path& folder);

inline constexpr std::size_t MAX_PENDING = 20;

}  // namespace quorvane_lib::crash_reports::capture
