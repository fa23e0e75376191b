#pragma once
// The company's working schedule: start, lunch and end of the working day,
// working weekdays, days off and the time zone, and one day of it resolved
// to instants. Also the reminders that follow it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/clock.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/json_fwd.h"

namespace tracker_core {

// A day off, or half of one.
struct DayOff {
  std::string date;  // local "YYYY-MM-DD", matched as text
  std::string kind;  // carried as the server names it
  std::string name;
  // None: the whole day is off. "first" / "second": that half is off. Any
  // other text: the entry has no effect.
  std::optional<std::string> half;

  friend bool operator==(const DayOff&, const DayOff&) = default;
};

bool read_json(json::Value v, DayOff& out, std::string& err);
void to_json(json::Out& out, const DayOff& day);

// One working day resolved to instants.
struct ScheduleDay {
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> lunch_ms;  // none on half days and without a valid lunch
  std::int64_t end_ms = 0;
  bool reminders = true;

  friend bool operator==(const ScheduleDay&, const ScheduleDay&) = default;
};

void to_json(json::Out& out, const ScheduleDay& day);

// Default-constructed it is the default schedule.
struct Schedule {
  std::string workday_start = "10:00";
  std::optional<std::string> lunch_at = "13:30";  // none: no lunch
  std::string workday_end = "19:00";
  std::vector<std::uint8_t> work_days = {1, 2, 3, 4, 5, 6};  // 0 = Sunday
  bool schedule_reminders = true;
  std::vector<DayOff> days_off;
  Zone time_zone;

  // The working day of now's local date, or none.
  std::optional<ScheduleDay> today(std::int64_t now) const;
  // Today is a working day and its start <= now < its end.
  bool in_work_hours(std::int64_t now) const;
  // Local midnight that began today.
  std::int64_t day_start_ms(std::int64_t now) const { return time_zone.day_start_ms(now); }

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The schedule's keys stand at the top level of the settings object.
void read_schedule_keys(json::Reader& r, Schedule& out);
void write_schedule_keys(json::Out& out, const Schedule& schedule);

// A reminder. The order of the values is also the order of their texts.
enum class Prompt : std::uint8_t {
  StartWork = 0,
  Lunch = 1,
  EndOfDay = 2,
  BreakEnding = 3,
  BreakOver = 4,
  BackFromBreak = 5,
  MeetingOver = 6,
};

std::string_view to_text(Prompt prompt);
// Exactly the seven texts; anything else is none.
std::optional<Prompt> parse_prompt(std::string_view text);
void to_json(json::Out& out, Prompt prompt);
bool read_json(json::Value v, Prompt& out, std::string& err);

// What the caller tells the reminder check about the present.
struct Moment {
  std::int64_t now = 0;
  Phase phase = Phase::NotWorking;
  std::optional<std::int64_t> break_ends;        // planned end of the open break
  std::optional<std::int64_t> meeting_ends;      // planned end of the open meeting
  std::optional<std::int64_t> last_break_start;  // latest start of today's breaks
  std::optional<std::int64_t> open_break_start;
  bool came_back = false;  // the screen was unlocked or switched on since the last check
};

// Which reminder is due, and what has been answered or postponed on the
// local day. Kept by the caller across restarts as JSON.
struct Prompter {
  struct Due {
    std::optional<Prompt> prompt;
    bool is_new = false;  // differs from the prompt returned by the previous check

    friend bool operator==(const Due&, const Due&) = default;
  };

  std::int64_t day_start_ms = 0;  // the local day the answers below belong to
  std::set<Prompt> answered;      // day prompts answered today
  std::map<Prompt, std::int64_t> later;  // postponed today, silent until the instant
  std::optional<std::int64_t> break_ending_answered;  // the planned break end it was answered for
  bool back_from_break = false;                       // armed
  std::optional<std::int64_t> back_from_break_answered;  // the break start it was last answered for
  std::int64_t back_from_break_answered_ms = 0;          // when it was last answered
  // Not kept: the open break's start as last told, and the last result.
  std::optional<std::int64_t> open_break_start;
  std::optional<Prompt> last_due;

  Due check(const Schedule& schedule, const Moment& moment);
  // minutes: the person chose "later" for that long.
  void answer(Prompt prompt, std::int64_t now, std::optional<std::int64_t> break_ends,
              std::optional<std::uint32_t> minutes);
  // The prompt was postponed today.
  bool asked_before(Prompt prompt) const { return later.contains(prompt); }

  friend bool operator==(const Prompter&, const Prompter&) = default;
};

// Every key is optional; a wrong type or an unknown prompt fails the whole
// text (the caller then starts from an empty Prompter).
bool read_json(json::Value v, Prompter& out, std::string& err);
void to_json(json::Out& out, const Prompter& prompter);

namespace schedule {

// "H:MM"-style local time to minutes after midnight: 9:05, 09:05 and 9:5 are
// 545; none for anything that is no time of day.
std::optional<std::uint16_t> minutes_of(std::string_view text);

}  // namespace schedule
}  // namespace tracker_core
