#include "apps/desktop/app/crash_reports/crash_reports.h"

#include <simdjson.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "apps/desktop/app/crash_reports/capture.h"
#include "apps/desktop/app/crash_reports/envelope.h"
#include "apps/desktop/app/folders/folders.h"
#include "tracker-core/clock.h"
#include "tracker-core/file.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/reports.h"
#include "tracker-core/threads.h"

// Set by the build (the cache variable QUORVANE_CRASH_DSN); empty by default.
#ifndef QUORVANE_CRASH_DSN
#define QUORVANE_CRASH_DSN ""
#endif
#ifndef QUORVANE_APP_VERSION
#error "QUORVANE_APP_VERSION is not set"
#endif

namespace quorvane_lib::crash_reports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "quorvane_lib::crash_reports";

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  const std::string_view text(v);
  if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  return std::string(text);
}

// The login name looked for in texts: USERNAME, else USER.
std::optional<std::string> login_name() {
  if (auto name = env_text("USERNAME")) return name;
  return env_text("USER");
}

// Every frame's local variables go, and its file paths are cleaned: the
// program's and libraries' files may sit in the home folder too.
void clean_frames(std::optional<Stacktrace>& trace, const std::optional<std::string_view>& login) {
  if (!trace) return;
  for (auto& frame : trace->frames) {
    frame.vars.clear();
    if (frame.abs_path) frame.abs_path = tracker_core::reports::clean_report_text(*frame.abs_path, login);
    if (frame.package) frame.package = tracker_core::reports::clean_report_text(*frame.package, login);
  }
}

// One client per process: the handlers are the process's.
std::mutex client_mutex;
bool client_running = false;
// The running client's options, for reports of this run.
std::optional<Options> live_options;

}  // namespace

const std::string& release_name() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] { name = std::string("quorvane@") + QUORVANE_APP_VERSION; });
  return name;
}

Options default_options() {
  return Options{.dsn = QUORVANE_CRASH_DSN,
                 .folder = folders::state_folder() / "crash-reports",
                 .trusted_ca = std::nullopt};
}

Guard start() { return start(default_options()); }

Guard start(Options options) {
  release_name();
  Guard guard;
  guard.options_ = std::move(options);
  if (guard.options_.dsn.empty()) return guard;
  if (auto dsn = parse_dsn(guard.options_.dsn); !dsn) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't start crash reports: " + dsn.error());
    return guard;
  }
  if (auto made = tracker_core::file::make_private_folder(guard.options_.folder); !made) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't start crash reports: " + made.error().message());
    return guard;
  }
  std::lock_guard lock(client_mutex);
  if (client_running) return guard;
  std::string event_id = tracker_core::uuid_v4().text();
  std::erase(event_id, '-');
  guard.capturing_ = capture::install({.folder = guard.options_.folder,
                                       .event_id = std::move(event_id),
                                       .release = release_name(),
                                       .environment = std::string(ENVIRONMENT)});
  client_running = guard.capturing_;
  if (client_running) live_options = guard.options_;
  return guard;
}

Guard::~Guard() {
  if (!capturing_) return;
  std::lock_guard lock(client_mutex);
  capture::uninstall();
  client_running = false;
  live_options.reset();
}

Guard::Guard(Guard&& other) noexcept
    : options_(std::move(other.options_)), capturing_(std::exchange(other.capturing_, false)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Guard old(std::move(*this));
    options_ = std::move(other.options_);
    capturing_ = std::exchange(other.capturing_, false);
  }
  return *this;
}

std::optional<Report> clean(Report report) {
  if (!ON.load(std::memory_order_relaxed)) return std::nullopt;
  const std::optional<std::string> login = login_name();
  const std::optional<std::string_view> login_view = login ? std::optional<std::string_view>(*login) : std::nullopt;
  const auto clean_text = [&](std::optional<std::string>& text) {
    if (text) text = tracker_core::reports::clean_report_text(*text, login_view);
  };

  report.server_name.reset();
  report.user.reset();
  report.request.reset();
  report.breadcrumbs.clear();
  report.extra.clear();
  report.modules.clear();
  if (auto it = report.contexts.find("device"); it != report.contexts.end()) {
    if (auto* device = std::get_if<DeviceContext>(&it->second)) device->name.reset();
  }
  clean_text(report.message);
  for (auto& exception : report.exceptions) {
    clean_text(exception.value);
    clean_frames(exception.stacktrace, login_view);
    clean_frames(exception.raw_stacktrace, login_view);
  }
  for (auto& thread : report.threads) clean_frames(thread.stacktrace, login_view);
  clean_frames(report.stacktrace, login_view);
  return report;
}

void send_event(Report report, const Spawn& spawn) {
  std::optional<Options> options;
  {
    std::lock_guard lock(client_mutex);
    options = live_options;
  }
  if (!options) return;
  auto dsn = parse_dsn(options->dsn);
  if (!dsn) return;
  auto cleaned = clean(std::move(report));
  if (!cleaned) return;
  std::string event_id = tracker_core::uuid_v4().text();
  std::erase(event_id, '-');
  cleaned->event_id = std::move(event_id);
  cleaned->timestamp_ms = tracker_core::SystemClock::instance().wall_ms();
  cleaned->release = release_name();
  cleaned->environment = std::string(ENVIRONMENT);
  auto task = [dsn = std::move(*dsn), report = std::move(*cleaned), ca = options->trusted_ca] {
    const api::Api transport(transport_config(dsn, ca));
    // These reports leave no trace in the log, sent or not.
    (void)post_envelope(transport, dsn, envelope(report, dsn, tracker_core::SystemClock::instance().wall_ms()));
  };
  tracker_core::threads::spawn(spawn, "crash-report", std::move(task));
}

SendOutcome send_pending(const Guard& guard) {
  SendOutcome outcome;
  const Options& options = guard.options();
  const auto dsn = parse_dsn(options.dsn);
  if (!dsn) return outcome;
  const api::Api transport(transport_config(*dsn, options.trusted_ca));
  for (auto& pending : capture::read_pending(options.folder)) {
    std::error_code ec;
    if (!pending.report) {
      tracker_core::log::warn(LOG_TARGET, "Couldn't read a crash report: " + pending.report.error());
      fs::remove(pending.file, ec);
      ++outcome.dropped;
      continue;
    }
    auto report = clean(std::move(*pending.report));
    if (!report) {
      // The user said no: the report is not kept either.
      fs::remove(pending.file, ec);
      ++outcome.dropped;
      continue;
    }
    const auto status =
        post_envelope(transport, *dsn, envelope(*report, *dsn, tracker_core::SystemClock::instance().wall_ms()));
    if (status && *status >= 200 && *status < 300) {
      fs::remove(pending.file, ec);
      ++outcome.sent;
    } else if (status && *status >= 400 && *status < 500 && *status != 408 && *status != 429) {
      tracker_core::log::warn(
          LOG_TARGET, "Couldn't send a crash report: the service refused it with status " + std::to_string(*status));
      fs::remove(pending.file, ec);
      ++outcome.dropped;
    } else {
      tracker_core::log::warn(
          LOG_TARGET, "Couldn't send a crash report: " +
                          (status ? "the service answered with status " + std::to_string(*status) : status.error()));
      ++outcome.kept;
    }
  }
  return outcome;
}

}  // namespace quorvane_lib::crash_reports
