#pragma once
// The one view of the application that the page, the tray and the pop-up
// menu read: built fresh by AppState::status from the state's parts, sent as
// the "status" event after every change and as the reply of the "status"
// command. A value: built, written once as compact JSON and dropped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/api/records.h"
#include "apps/desktop/app/notes/notes.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/records.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/schedule.h"
#include "tracker-core/state.h"
#include "tracker-core/unusual.h"

namespace tracker_core {
class Engine;
}

namespace quorvane_lib::state {

// The three privacy permissions, granted or not.
struct Permissions {
  bool input_monitoring = false;
  bool accessibility = false;
  bool screen_recording = false;
  // On GNOME, where screenshots come with the program's Shell extension,
  // what stands in the way ("install", "nextLogin", "extensionsOff",
  // "versionUnknown", "versionOld", "failed"); none elsewhere or once it
  // answers.
  std::optional<std::string> gnome_extension;

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// {"inputMonitoring","accessibility","screenRecording","gnomeExtension"}
void to_json(json::Out& out, const Permissions& permissions);

// Why due screenshots were not taken: the skips since the program started,
// by cause (only causes met), and, when screenshots stopped for a while,
// what the person is told.
struct ScreenshotSkips {
  std::vector<std::pair<std::string, std::uint64_t>> counts;  // cause key, skips
  std::optional<std::string> stopped;

  friend bool operator==(const ScreenshotSkips&, const ScreenshotSkips&) = default;
};

// {"counts":{cause:count},"stopped"}
void to_json(json::Out& out, const ScreenshotSkips& skips);

// One AI tool and how the person said it is paid for (none: not answered).
struct SeatAnswer {
  std::string tool_id;
  std::optional<std::string> answer;

  friend bool operator==(const SeatAnswer&, const SeatAnswer&) = default;
};

// {"toolId","answer"}
void to_json(json::Out& out, const SeatAnswer& seat);

// Every key is always written, in the order of the fields below; a missing
// optional value is null. "system" names the system the program was built
// for and "noteKeyTypes" is always false, so they have no field.
struct Status {
  std::optional<Account> account;
  tracker_core::Phase phase = tracker_core::Phase::NotWorking;
  std::optional<std::int64_t> session_started_ms;
  std::optional<std::int64_t> break_started_ms;
  bool extra_break = false;  // the open break carries out a request
  std::optional<std::int64_t> meeting_started_ms;
  std::optional<std::string> meeting_note;
  std::int64_t free_break_left_ms = 0;
  std::optional<tracker_core::Away> question;
  std::vector<store::RequestView> requests;
  std::optional<tracker_core::State> current;
  std::int64_t now_ms = 0;
  std::string device_name;
  // "system"
  Permissions permissions;
  std::string server;  // the service's origin, without a path
  SyncInfo sync;
  std::uint32_t screenshots_per_hour = 0;
  bool unusual_checks = false;
  std::uint32_t agent_work_minutes = 0;
  bool web_wait_on = false;
  bool machine_wait_on = false;
  bool ai_token_reading = false;
  std::optional<tracker_core::UnusualReason> unusual;
  std::optional<std::int64_t> unusual_since_ms;
  std::uint32_t meeting_auto_minutes = 0;
  std::string version;
  std::optional<updates::UpdateStatus> update;
  std::optional<updates::DownloadStatus> download;
  std::optional<updates::WhatsNew> whats_new;
  std::vector<api::ProjectOption> projects;  // in server order
  std::optional<api::ProjectOption> current_project;
  bool project_required = false;
  std::optional<std::string> last_project;
  std::optional<std::string> project_note;
  std::vector<api::TaskOption> tasks;
  std::optional<api::TaskOption> current_task;
  bool task_toasts = false;
  std::optional<std::string> agent;  // the name of the agent seen last
  std::optional<std::string> last_email;
  std::optional<tracker_core::Prompt> prompt;
  std::optional<std::int64_t> break_ends_ms;
  bool break_is_lunch = false;
  std::optional<std::int64_t> meeting_ends_ms;
  std::vector<std::string> meeting_notes;
  std::optional<tracker_core::ScheduleDay> schedule;
  std::string time_zone;
  std::string country;
  bool clock24 = false;
  bool shortcuts = false;
  HotKeyReach hot_keys = HotKeyReach::Everywhere;
  bool note_key = false;
  // "noteKeyTypes"
  bool crash_reports = false;
  std::uint32_t worked_seconds = 0;
  std::optional<std::int64_t> pause_counts_from_ms;
  bool prompt_asked_before = false;
  std::optional<store::RequestView> answered;
  std::optional<CloseHint> close_hint;
  std::optional<std::string> tolva;  // compact JSON text, written as the value it holds
  std::optional<notes::SignedOut> signed_out;
  std::optional<notes::AutoEnded> auto_ended;
  std::optional<std::string> seat_question;
  std::vector<SeatAnswer> ai_seats;
  std::optional<api::OwnerPlan> owner_plan;
  ScreenshotSkips screenshot_skips;  // read for the page only

  friend bool operator==(const Status&, const Status&) = default;
};

void to_json(json::Out& out, const Status& status);
// The compact JSON text the page and the tray receive.
std::string write(const Status& status);

// What AppState::status reads of the state besides the engine, copied out
// under the locks.
struct StatusParts {
  std::int64_t now_ms = 0;
  // The parts shown as they were read; status_of fills in the rest.
  Status shown;
  api::AiSeats ai_seats;
  std::map<std::string, std::int64_t> seats_later;  // tool id -> epoch ms
  std::optional<LastAgent> last_agent;
  std::optional<notes::AutoEnded> auto_ended;  // the notice kept, of whatever day
  std::uint32_t worked_before = 0;             // today's worked seconds in the day summary
  bool agent_logs_allowed = false;             // AppState::reads_agent_logs, when wanted
};

// The status built from those parts and the engine's work and settings.
// Pure: it takes no lock (the caller holds the engine's) and reads no clock.
Status status_of(const tracker_core::Engine& engine, StatusParts parts);

}  // namespace quorvane_lib::state
