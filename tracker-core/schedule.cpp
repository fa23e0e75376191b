#include "tracker-core/schedule.h"

#include <algorithm>
#include <charconv>

namespace tracker_core {
namespace {

// An optional "+" and one or more ASCII digits, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

bool read_json(json::Value v, DayOff& out, std::string& err) {
  json::Reader r(v);
  r.required("date", out.date).required("kind", out.kind).required("name", out.name).optional("half", out.half);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(json::Out& out, const DayOff& day) {
  out = json::Out::object();
  out["date"] = day.date;
  out["kind"] = day.kind;
  out["name"] = day.name;
  out["half"] = day.half ? json::Out(*day.half) : json::Out(nullptr);
}

void to_json(json::Out& out, const ScheduleDay& day) {
  out = json::Out::object();
  out["startMs"] = day.start_ms;
  out["lunchMs"] = day.lunch_ms ? json::Out(*day.lunch_ms) : json::Out(nullptr);
  out["endMs"] = day.end_ms;
  out["reminders"] = day.reminders;
}

void read_schedule_keys(json::Reader& r, Schedule& out) {
  r.optional("workdayStart", out.workday_start)
      .optional("lunchAt", out.lunch_at)
      .optional("workdayEnd", out.workday_end)
      .optional("workDays", out.work_days)
      .optional("scheduleReminders", out.schedule_reminders)
      .optional("daysOff", out.days_off)
      .optional("timeZone", out.time_zone);
}

void write_schedule_keys(json::Out& out, const Schedule& schedule) {
  out["workdayStart"] = schedule.workday_start;
  out["lunchAt"] = schedule.lunch_at ? json::Out(*schedule.lunch_at) : json::Out(nullptr);
  out["workdayEnd"] = schedule.workday_end;
  out["workDays"] = schedule.work_days;
  out["scheduleReminders"] = schedule.schedule_reminders;
  out["daysOff"] = schedule.days_off;
  out["timeZone"] = schedule.time_zone;
}

std::optional<ScheduleDay> Schedule::today(std::int64_t now) const {
  if (std::ranges::find(work_days, time_zone.weekday(now)) == work_days.end()) return std::nullopt;

  const std::string date = time_zone.date(now);
  const auto off = std::ranges::find(days_off, date, &DayOff::date);
  const DayOff* day_off = off == days_off.end() ? nullptr : &*off;
  if (day_off && !day_off->half) return std::nullopt;

  const auto start = schedule::minutes_of(workday_start);
  const auto end = schedule::minutes_of(workday_end);
  if (!start || !end || *start >= *end) return std::nullopt;
  // A lunch that is unset, unreadable or outside the day only drops the lunch.
  std::uint16_t lunch = 0;
  bool lunch_valid = false;
  if (const auto m = lunch_at ? schedule::minutes_of(*lunch_at) : std::nullopt; m && *start < *m && *m < *end) {
    lunch = *m;
    lunch_valid = true;
  }
  const std::uint16_t middle = lunch_valid ? lunch : static_cast<std::uint16_t>((*start + *end) / 2);

  std::uint16_t from = *start;
  std::uint16_t to = *end;
  bool full_day = true;
  if (day_off && *day_off->half == "first") {
    from = middle;
    full_day = false;
  } else if (day_off && *day_off->half == "second") {
    to = middle;
    full_day = false;
  }

  ScheduleDay day;
  day.start_ms = time_zone.at_minute(now, from);
  day.end_ms = time_zone.at_minute(now, to);
  if (full_day && lunch_valid) day.lunch_ms = time_zone.at_minute(now, lunch);
  day.reminders = schedule_reminders;
  return day;
}

bool Schedule::in_work_hours(std::int64_t now) const {
  const auto day = today(now);
  return day && day->start_ms <= now && now < day->end_ms;
}

namespace schedule {

std::optional<std::uint16_t> minutes_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_u32(text.substr(0, colon));
  const auto minute = parse_u32(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return static_cast<std::uint16_t>(*hour * 60 + *minute);
}

}  // namespace schedule
}  // namespace tracker_core
