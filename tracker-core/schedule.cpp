#include "tracker-core/schedule.h"

#include <algorithm>
#include <charconv>

#include "tracker-core/checked.h"
#include "tracker-core/json.h"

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

// The working day of now's local date in local minutes; none when there is
// none. The reminders judge the day by the same rules as today().
struct DayMinutes {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::optional<std::uint16_t> lunch;  // a valid lunch time
  bool full_day = true;                // no half day off
};

std::optional<DayMinutes> day_minutes(const Schedule& s, std::int64_t now) {
  if (std::ranges::find(s.work_days, s.time_zone.weekday(now)) == s.work_days.end()) return std::nullopt;

  const std::string date = s.time_zone.date(now);
  const auto off = std::ranges::find(s.days_off, date, &DayOff::date);
  const DayOff* day_off = off == s.days_off.end() ? nullptr : &*off;
  if (day_off && !day_off->half) return std::nullopt;

  const auto start = schedule::minutes_of(s.workday_start);
  const auto end = schedule::minutes_of(s.workday_end);
  if (!start || !end || *start >= *end) return std::nullopt;
  DayMinutes d{*start, *end, std::nullopt, true};
  // A lunch that is unset, unreadable or outside the day only drops the lunch.
  if (const auto m = s.lunch_at ? schedule::minutes_of(*s.lunch_at) : std::nullopt; m && *start < *m && *m < *end)
    d.lunch = *m;
  const std::uint16_t middle = d.lunch ? *d.lunch : static_cast<std::uint16_t>((*start + *end) / 2);

  if (day_off && *day_off->half == "first") {
    d.from = middle;
    d.full_day = false;
  } else if (day_off && *day_off->half == "second") {
    d.to = middle;
    d.full_day = false;
  }
  return d;
}

constexpr Prompt ALL_PROMPTS[] = {Prompt::StartWork, Prompt::Lunch,         Prompt::EndOfDay,   Prompt::BreakEnding,
                                  Prompt::BreakOver, Prompt::BackFromBreak, Prompt::MeetingOver};
// The order in which due reminders win.
constexpr Prompt PRIORITY[] = {Prompt::BackFromBreak, Prompt::BreakOver, Prompt::BreakEnding, Prompt::MeetingOver,
                               Prompt::EndOfDay,      Prompt::Lunch,     Prompt::StartWork};
constexpr std::int64_t BREAK_ENDING_MS = 120'000;
// A return confirmed for a break is not asked about again this soon.
constexpr std::int64_t BACK_AGAIN_AFTER_MS = 900'000;
constexpr std::uint32_t LUNCH_WINDOW_MINUTES = 120;

// What the day prompts need of the schedule at one instant.
struct Plan {
  std::optional<DayMinutes> minutes;  // none: no day prompts today
  std::uint32_t minute = 0;           // local minute of the day of now
};

Plan plan_of(const Schedule& s, std::int64_t now) {
  return {day_minutes(s, now), s.time_zone.minute_of_day(now)};
}

// {"lunch": 1700000000000, ...}; a key given twice fails like any record's.
bool read_later(json::Value v, std::map<Prompt, std::int64_t>& out, std::string& err) {
  simdjson::dom::object object;
  if (v.get_object().get(object)) {
    err = "not an object";
    return false;
  }
  std::map<Prompt, std::int64_t> items;
  for (auto field : object) {
    const auto p = parse_prompt(field.key);
    if (!p) {
      err = "not a reminder: \"" + std::string(field.key) + "\"";
      return false;
    }
    std::int64_t until = 0;
    if (!json::read_value(field.value, until, err)) return false;
    if (!items.emplace(*p, until).second) {
      err = "reminder \"" + std::string(field.key) + "\" given twice";
      return false;
    }
  }
  out = std::move(items);
  return true;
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
  const auto d = day_minutes(*this, now);
  if (!d) return std::nullopt;
  ScheduleDay day;
  day.start_ms = time_zone.at_minute(now, d->from);
  day.end_ms = time_zone.at_minute(now, d->to);
  if (d->full_day && d->lunch) day.lunch_ms = time_zone.at_minute(now, *d->lunch);
  day.reminders = schedule_reminders;
  return day;
}

bool Schedule::in_work_hours(std::int64_t now) const {
  const auto day = today(now);
  return day && day->start_ms <= now && now < day->end_ms;
}

std::string_view to_text(Prompt prompt) {
  switch (prompt) {
    case Prompt::StartWork: return "start_work";
    case Prompt::Lunch: return "lunch";
    case Prompt::EndOfDay: return "end_of_day";
    case Prompt::BreakEnding: return "break_ending";
    case Prompt::BreakOver: return "break_over";
    case Prompt::BackFromBreak: return "back_from_break";
    case Prompt::MeetingOver: return "meeting_over";
  }
  return "start_work";
}

std::optional<Prompt> parse_prompt(std::string_view text) {
  for (Prompt p : ALL_PROMPTS)
    if (to_text(p) == text) return p;
  return std::nullopt;
}

void to_json(json::Out& out, Prompt prompt) { out = std::string(to_text(prompt)); }

bool read_json(json::Value v, Prompt& out, std::string& err) {
  if (!v.is_string()) {
    err = "not a string";
    return false;
  }
  const auto p = parse_prompt(v.get_string().value_unsafe());
  if (!p) {
    err = "not a reminder";
    return false;
  }
  out = *p;
  return true;
}

bool read_json(json::Value v, Prompter& out, std::string& err) {
  json::Reader r(v);
  std::vector<Prompt> answered;
  r.optional("dayStartMs", out.day_start_ms).optional("answered", answered);
  if (const auto later = r.find("later"); r.ok() && later && !read_later(*later, out.later, err)) {
    r.fail("key \"later\": " + err);
  }
  r.optional("breakEndingAnswered", out.break_ending_answered)
      .optional("backFromBreak", out.back_from_break)
      .optional("backFromBreakAnswered", out.back_from_break_answered)
      .optional("backFromBreakAnsweredMs", out.back_from_break_answered_ms);
  if (!r.ok()) {
    err = r.error();
    return false;
  }
  out.answered = {answered.begin(), answered.end()};
  return true;
}

void to_json(json::Out& out, const Prompter& p) {
  out = json::Out::object();
  out["dayStartMs"] = p.day_start_ms;
  out["answered"] = json::Out::array();
  for (Prompt a : p.answered) out["answered"].push_back(a);
  out["later"] = json::Out::object();
  for (const auto& [prompt, until] : p.later) out["later"][std::string(to_text(prompt))] = until;
  out["breakEndingAnswered"] = p.break_ending_answered ? json::Out(*p.break_ending_answered) : json::Out(nullptr);
  out["backFromBreak"] = p.back_from_break;
  out["backFromBreakAnswered"] =
      p.back_from_break_answered ? json::Out(*p.back_from_break_answered) : json::Out(nullptr);
  out["backFromBreakAnsweredMs"] = p.back_from_break_answered_ms;
}

Prompter::Due Prompter::check(const Schedule& schedule, const Moment& at) {
  const std::int64_t now = at.now;

  const std::int64_t day = schedule.day_start_ms(now);
  if (day != day_start_ms) {
    day_start_ms = day;
    answered.clear();
    later.clear();
  }

  if (at.phase != Phase::NotWorking) answered.insert(Prompt::StartWork);
  open_break_start = at.open_break_start;
  if (at.phase == Phase::OnBreak) {
    // A return already confirmed for this break a short while ago is not asked again.
    const bool confirmed = at.open_break_start && back_from_break_answered == at.open_break_start &&
                           checked::sat_sub(now, back_from_break_answered_ms) < BACK_AGAIN_AFTER_MS;
    if (at.came_back && !confirmed) back_from_break = true;
  } else {
    back_from_break = false;
  }

  const bool on_break = at.phase == Phase::OnBreak;
  const bool break_over = at.break_ends && now >= *at.break_ends;
  const bool break_ending =
      on_break && at.break_ends && checked::sat_sub(*at.break_ends, BREAK_ENDING_MS) <= now && now < *at.break_ends;
  const bool meeting_over = at.meeting_ends && now >= *at.meeting_ends;

  std::optional<Plan> plan;  // worked out once, and only when a day prompt is reached
  const auto day_prompt_due = [&](Prompt p) {
    if (answered.contains(p) || !schedule.schedule_reminders) return false;
    if (!plan) plan = plan_of(schedule, now);
    if (!plan->minutes) return false;
    const DayMinutes& d = *plan->minutes;
    const std::uint32_t m = plan->minute;
    switch (p) {
      case Prompt::EndOfDay: return at.phase != Phase::NotWorking && m >= d.to;
      case Prompt::StartWork: return at.phase == Phase::NotWorking && d.from <= m && m < d.to;
      case Prompt::Lunch: {
        if (at.phase != Phase::Working || !d.full_day || !d.lunch) return false;
        if (m < *d.lunch || m >= *d.lunch + LUNCH_WINDOW_MINUTES) return false;
        // A break taken from an hour before lunch on counts as the lunch.
        const auto since = static_cast<std::uint16_t>(std::max(*d.lunch - 60, 0));
        return !(at.last_break_start && *at.last_break_start >= schedule.time_zone.at_minute(now, since));
      }
      default: return false;
    }
  };

  const auto due = [&](Prompt p) {
    if (const auto it = later.find(p); it != later.end() && now < it->second) return false;
    switch (p) {
      case Prompt::BackFromBreak: return on_break && back_from_break;
      case Prompt::BreakOver: return on_break && break_over;
      case Prompt::BreakEnding: return break_ending && break_ending_answered != at.break_ends;
      case Prompt::MeetingOver: return at.phase == Phase::InMeeting && meeting_over;
      case Prompt::EndOfDay:
      case Prompt::Lunch:
      case Prompt::StartWork: return day_prompt_due(p);
    }
    return false;
  };

  for (Prompt p : PRIORITY) {
    if (!due(p)) continue;
    const bool is_new = last_due != p;
    last_due = p;
    return {p, is_new};
  }
  last_due.reset();
  return {};
}

void Prompter::answer(Prompt prompt, std::int64_t now, std::optional<std::int64_t> break_ends,
                      std::optional<std::uint32_t> minutes) {
  if (minutes) {
    // Lunch put off twice is given up for the day.
    if (prompt == Prompt::Lunch && later.contains(Prompt::Lunch)) answered.insert(Prompt::Lunch);
    else later[prompt] = checked::sat_add(now, checked::sat_mul<std::int64_t>(*minutes, 60'000));
  } else {
    switch (prompt) {
      case Prompt::StartWork:
      case Prompt::Lunch:
      case Prompt::EndOfDay: answered.insert(prompt); break;
      case Prompt::BreakEnding: break_ending_answered = break_ends; break;
      case Prompt::BackFromBreak:
        back_from_break = false;
        back_from_break_answered = open_break_start;
        back_from_break_answered_ms = now;
        break;
      case Prompt::BreakOver:
      case Prompt::MeetingOver: break;
    }
  }
  // So that the next check reports a prompt still due as new again.
  if (last_due == prompt) last_due.reset();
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
