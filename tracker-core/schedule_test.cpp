#include "tracker-core/schedule.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

std::int64_t at(std::string_view iso) { return parse_iso_utc(iso).value(); }

TEST(MinutesOf, Cases) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> minutes;
  } cases[] = {
      {"9:05", 545},   {"09:05", 545},  {"9:5", 545},     {"+9:+05", 545}, {"0:00", 0},
      {"23:59", 1439}, {"000000000009:05", 545},
      {"24:00", std::nullopt},        {"12:60", std::nullopt},     {"12.30", std::nullopt},
      {"12:30:00", std::nullopt},     {" 9:05", std::nullopt},     {"9:05 ", std::nullopt},
      {"-1:00", std::nullopt},        {"9:-5", std::nullopt},      {"", std::nullopt},
      {":", std::nullopt},            {"9:", std::nullopt},        {":30", std::nullopt},
      {"4294967296:00", std::nullopt}, {"++9:05", std::nullopt},   {"9h05", std::nullopt},
      {"\xD9\xA9:05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule::minutes_of(c.text), c.minutes) << c.text;
}

struct DayCase {
  const char* label;
  Schedule schedule;
  const char* now;
  std::optional<const char*> start, lunch, end;  // UTC instants; no start: no working day
};

Schedule with(auto&& change) {
  Schedule s;
  change(s);
  return s;
}

TEST(Schedule, Today) {
  // 2024-06-03 is a Monday; Kolkata is 5:30 ahead of UTC.
  const char* monday = "2024-06-03T06:00:00Z";
  const auto off = [](const char* date, std::optional<std::string> half) {
    return DayOff{.date = date, .kind = "leave", .name = "", .half = std::move(half)};
  };
  const DayCase cases[] = {
      {"default day", Schedule{}, monday, "2024-06-03T04:30:00Z", "2024-06-03T08:00:00Z", "2024-06-03T13:30:00Z"},
      {"Sunday is no working day", Schedule{}, "2024-06-02T06:00:00Z", {}, {}, {}},
      {"Sunday alone", with([](Schedule& s) { s.work_days = {0}; }), "2024-06-02T06:00:00Z", "2024-06-02T04:30:00Z",
       "2024-06-02T08:00:00Z", "2024-06-02T13:30:00Z"},
      {"Monday is then free", with([](Schedule& s) { s.work_days = {0}; }), monday, {}, {}, {}},
      {"whole day off", with([&](Schedule& s) { s.days_off = {off("2024-06-03", std::nullopt)}; }), monday, {}, {}, {}},
      {"day off on another date", with([&](Schedule& s) { s.days_off = {off("2024-06-04", std::nullopt)}; }), monday,
       "2024-06-03T04:30:00Z", "2024-06-03T08:00:00Z", "2024-06-03T13:30:00Z"},
      {"first half off", with([&](Schedule& s) { s.days_off = {off("2024-06-03", "first")}; }), monday,
       "2024-06-03T08:00:00Z", {}, "2024-06-03T13:30:00Z"},
      {"second half off", with([&](Schedule& s) { s.days_off = {off("2024-06-03", "second")}; }), monday,
       "2024-06-03T04:30:00Z", {}, "2024-06-03T08:00:00Z"},
      {"other half text", with([&](Schedule& s) { s.days_off = {off("2024-06-03", "morning")}; }), monday,
       "2024-06-03T04:30:00Z", "2024-06-03T08:00:00Z", "2024-06-03T13:30:00Z"},
      {"first matching day off wins",
       with([&](Schedule& s) { s.days_off = {off("2024-06-03", "second"), off("2024-06-03", std::nullopt)}; }), monday,
       "2024-06-03T04:30:00Z", {}, "2024-06-03T08:00:00Z"},
      // Lunch before the start: no lunch, and halves split at (600 + 1140) / 2 = 14:30.
      {"lunch before start", with([](Schedule& s) { s.lunch_at = "9:00"; }), monday, "2024-06-03T04:30:00Z", {},
       "2024-06-03T13:30:00Z"},
      {"invalid lunch, first half off", with([&](Schedule& s) {
         s.lunch_at = "9:00";
         s.days_off = {off("2024-06-03", "first")};
       }),
       monday, "2024-06-03T09:00:00Z", {}, "2024-06-03T13:30:00Z"},
      {"lunch at the end is invalid", with([](Schedule& s) { s.lunch_at = "19:00"; }), monday, "2024-06-03T04:30:00Z",
       {}, "2024-06-03T13:30:00Z"},
      {"unreadable lunch", with([](Schedule& s) { s.lunch_at = "noon"; }), monday, "2024-06-03T04:30:00Z", {},
       "2024-06-03T13:30:00Z"},
      {"no lunch, second half off", with([&](Schedule& s) {
         s.lunch_at.reset();
         s.days_off = {off("2024-06-03", "second")};
       }),
       monday, "2024-06-03T04:30:00Z", {}, "2024-06-03T09:00:00Z"},
      {"start after end", with([](Schedule& s) {
         s.workday_start = "19:00";
         s.workday_end = "10:00";
       }),
       monday, {}, {}, {}},
      {"start equals end", with([](Schedule& s) { s.workday_end = "10:00"; }), monday, {}, {}, {}},
      {"unreadable start", with([](Schedule& s) { s.workday_start = "10"; }), monday, {}, {}, {}},
      {"unreadable end", with([](Schedule& s) { s.workday_end = "7pm"; }), monday, {}, {}, {}},
      // Local date, not UTC date: 2024-06-02T20:00Z is already Monday in Kolkata.
      {"local date decides", Schedule{}, "2024-06-02T20:00:00Z", "2024-06-03T04:30:00Z", "2024-06-03T08:00:00Z",
       "2024-06-03T13:30:00Z"},
      // New York springs forward at 2:00 on Sunday 2024-03-10: a start at
      // 2:30 does not exist and moves to 3:30 EDT.
      {"start in the skipped hour", with([](Schedule& s) {
         s.time_zone = *Zone::named("America/New_York");
         s.work_days = {0};
         s.workday_start = "2:30";
         s.lunch_at = "12:00";
         s.workday_end = "18:00";
       }),
       "2024-03-10T15:00:00Z", "2024-03-10T07:30:00Z", "2024-03-10T16:00:00Z", "2024-03-10T22:00:00Z"},
      // Back on 2024-11-03: 1:30 happens twice; the first (EDT) is taken.
      {"start in the repeated hour", with([](Schedule& s) {
         s.time_zone = *Zone::named("America/New_York");
         s.work_days = {0};
         s.workday_start = "1:30";
         s.lunch_at = "12:00";
         s.workday_end = "18:00";
       }),
       "2024-11-03T15:00:00Z", "2024-11-03T05:30:00Z", "2024-11-03T17:00:00Z", "2024-11-03T23:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto day = c.schedule.today(at(c.now));
    if (!c.start) {
      EXPECT_EQ(day, std::nullopt) << c.label;
      continue;
    }
    ASSERT_TRUE(day.has_value()) << c.label;
    EXPECT_EQ(iso_utc(day->start_ms), iso_utc(at(*c.start))) << c.label;
    EXPECT_EQ(iso_utc(day->end_ms), iso_utc(at(*c.end))) << c.label;
    EXPECT_EQ(day->lunch_ms.transform(iso_utc), c.lunch.transform([](const char* t) { return iso_utc(at(t)); }))
        << c.label;
    EXPECT_EQ(day->reminders, c.schedule.schedule_reminders) << c.label;
  }
}

TEST(Schedule, InWorkHours) {
  const Schedule s;
  EXPECT_FALSE(s.in_work_hours(at("2024-06-03T04:29:59.999Z")));
  EXPECT_TRUE(s.in_work_hours(at("2024-06-03T04:30:00Z")));
  EXPECT_TRUE(s.in_work_hours(at("2024-06-03T13:29:59.999Z")));
  EXPECT_FALSE(s.in_work_hours(at("2024-06-03T13:30:00Z")));
  EXPECT_FALSE(s.in_work_hours(at("2024-06-02T08:00:00Z")));  // Sunday
  EXPECT_EQ(s.day_start_ms(at("2024-06-03T18:29:00Z")), at("2024-06-02T18:30:00Z"));
}

TEST(Schedule, RemindersAreCopiedIntoTheDay) {
  Schedule s;
  s.schedule_reminders = false;
  EXPECT_FALSE(s.today(at("2024-06-03T06:00:00Z"))->reminders);
}

TEST(ScheduleDay, Json) {
  const ScheduleDay full{.start_ms = 1, .lunch_ms = 2, .end_ms = 3, .reminders = true};
  EXPECT_EQ(json::write(json::Out(full)), R"({"startMs":1,"lunchMs":2,"endMs":3,"reminders":true})");
  const ScheduleDay half{.start_ms = -5, .lunch_ms = std::nullopt, .end_ms = 9, .reminders = false};
  EXPECT_EQ(json::write(json::Out(half)), R"({"startMs":-5,"lunchMs":null,"endMs":9,"reminders":false})");
}

}  // namespace
}  // namespace tracker_core
