#pragma once
// The company's working schedule: start, lunch and end of the working day,
// working weekdays, days off and the time zone, and one day of it resolved
// to instants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/clock.h"
#include "tracker-core/json.h"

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

namespace schedule {

// "H:MM"-style local time to minutes after midnight: 9:05, 09:05 and 9:5 are
// 545; none for anything that is no time of day.
std::optional<std::uint16_t> minutes_of(std::string_view text);

}  // namespace schedule
}  // namespace tracker_core
