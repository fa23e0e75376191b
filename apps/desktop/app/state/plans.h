#pragma once
// What the reminders rest on: the reminder shown now, the rules' memory of
// answers, how long the current break or meeting is meant to last, the last
// meeting notes and three of the person's choices. Kept in the meta table so
// they survive a restart.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/base/lock_order.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/schedule.h"

namespace quorvane_lib::store {
class Store;
}
namespace quorvane_lib::state {

class AppState;

namespace json = tracker_core::json;

// A break or meeting plan, tied to the break or meeting by its start.
struct Timed {
  std::int64_t started_ms = 0;
  std::int64_t ends_ms = 0;
  bool lunch = false;

  friend bool operator==(const Timed&, const Timed&) = default;
};

// {"startedMs","endsMs","lunch"}; "lunch" may be missing (false).
bool read_json(json::Value v, Timed& out, std::string& err);
void to_json(json::Out& out, const Timed& plan);

inline constexpr std::size_t MAX_MEETING_NOTES = 4;

class Plans {
 public:
  // What is kept across a restart, as read at start.
  struct Loaded {
    tracker_core::Prompter prompter;
    std::string saved_prompter;  // its JSON text as it would be written now
    std::optional<Timed> break_plan;
    std::optional<Timed> meeting_plan;
    std::vector<std::string> meeting_notes;
    bool shortcuts = false;
    bool crash_reports = true;
    bool task_toasts = true;
  };

  // Anything missing or unreadable takes its default; nothing is logged.
  static Loaded load(store::Store& store);

  Plans() : Plans(Loaded{}) {}
  explicit Plans(Loaded loaded);
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;

  base::Guarded<std::optional<tracker_core::Prompt>> current_prompt{base::Rank::CurrentPrompt};
  base::Guarded<tracker_core::Prompter> prompter;
  base::Guarded<std::string> saved_prompter;
  base::Guarded<std::optional<Timed>> break_plan;
  base::Guarded<std::optional<Timed>> meeting_plan;
  base::Guarded<std::vector<std::string>> meeting_notes;  // newest first
  std::atomic<bool> shortcuts;      // use the global hot keys
  std::atomic<bool> crash_reports;  // send crash reports
  std::atomic<bool> task_toasts;    // show desktop notifications
  // Set by the tracker when, during a break, the screen came back on;
  // taken by the reminder check.
  std::atomic<bool> came_back{false};
};

// The plan of the break that is open now; a plan made for another break is
// none (and stays stored).
std::optional<Timed> break_plan(state::AppState& app);
// The same for the open meeting, counting only one with a start.
std::optional<Timed> meeting_plan(state::AppState& app);
// Right after the engine started a meeting: plans its end when minutes were
// given (none or 0 deletes the plan) and keeps its note among the last ones.
void time_meeting(state::AppState& app, std::optional<std::uint32_t> minutes, std::string_view note);

// Writes a value under its meta key; a failure is logged. The value in
// Plans is the caller's to set.
void save(state::AppState& app, std::string_view key, const std::optional<Timed>& plan);  // none deletes
void save(state::AppState& app, std::string_view key, bool flag);
void save(state::AppState& app, std::string_view key, const std::vector<std::string>& texts);

}  // namespace quorvane_lib::state
