#include "tracker-core/schedule.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {

// Readable failures for the reminder checks.
void PrintTo(const Prompter::Due& d, std::ostream* os) {
  *os << (d.prompt ? to_text(*d.prompt) : "none") << (d.is_new ? " (new)" : "");
}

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

// Local time in the default zone (Kolkata, 5:30 ahead of UTC all year).
std::int64_t local(const char* date, const char* hh_mm, std::int64_t plus_ms = 0) {
  return parse_iso_utc(std::string(date) + "T" + hh_mm + ":00Z").value() - 19'800'000 + plus_ms;
}
constexpr const char* MON = "2024-06-03";
constexpr const char* TUE = "2024-06-04";
constexpr std::int64_t MIN = 60'000;

Moment moment(std::int64_t now, Phase phase) {
  Moment m;
  m.now = now;
  m.phase = phase;
  return m;
}

using Due = Prompter::Due;
constexpr Due NONE{};
Due due(Prompt p, bool is_new) { return {p, is_new}; }

TEST(PromptTexts, RoundTripAndRejectOthers) {
  const char* texts[] = {"start_work", "lunch", "end_of_day", "break_ending", "break_over", "back_from_break",
                         "meeting_over"};
  for (std::uint8_t i = 0; i < 7; ++i) {
    const auto p = parse_prompt(texts[i]);
    ASSERT_TRUE(p) << texts[i];
    EXPECT_EQ(static_cast<std::uint8_t>(*p), i);
    EXPECT_EQ(to_text(*p), texts[i]);
  }
  EXPECT_FALSE(parse_prompt("Lunch"));
  EXPECT_FALSE(parse_prompt(""));
}

// One working Monday on the default schedule (10:00 to 19:00, lunch 13:30),
// then the step into Tuesday with work still open.
TEST(Prompter, ScriptedDay) {
  const Schedule s;
  Prompter p;
  const auto check = [&](std::int64_t now, Phase phase) { return p.check(s, moment(now, phase)); };

  EXPECT_EQ(check(local(MON, "09:59"), Phase::NotWorking), NONE) << "before working hours";
  EXPECT_EQ(check(local(MON, "10:05"), Phase::NotWorking), due(Prompt::StartWork, true));
  EXPECT_EQ(check(local(MON, "10:05", 5000), Phase::NotWorking), due(Prompt::StartWork, false));

  // Later by 10 minutes: silent until then, and asked before from now on.
  EXPECT_FALSE(p.asked_before(Prompt::StartWork));
  p.answer(Prompt::StartWork, local(MON, "10:06"), std::nullopt, 10);
  EXPECT_TRUE(p.asked_before(Prompt::StartWork));
  EXPECT_EQ(check(local(MON, "10:06"), Phase::NotWorking), NONE);
  EXPECT_EQ(check(local(MON, "10:16", -1), Phase::NotWorking), NONE);
  EXPECT_EQ(check(local(MON, "10:16"), Phase::NotWorking), due(Prompt::StartWork, true));

  // Work starts: the reminder is answered for the day, even after work ends.
  EXPECT_EQ(check(local(MON, "10:20"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "11:00"), Phase::NotWorking), NONE);

  // Lunch: due from 13:30; a second "later" gives it up for the day.
  EXPECT_EQ(check(local(MON, "13:29"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "13:30"), Phase::Working), due(Prompt::Lunch, true));
  EXPECT_EQ(check(local(MON, "13:30"), Phase::OnBreak), NONE) << "only while working";
  EXPECT_EQ(check(local(MON, "13:31"), Phase::Working), due(Prompt::Lunch, true));
  p.answer(Prompt::Lunch, local(MON, "13:31"), std::nullopt, 15);
  EXPECT_EQ(check(local(MON, "13:45"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "13:46"), Phase::Working), due(Prompt::Lunch, true));
  EXPECT_TRUE(p.asked_before(Prompt::Lunch));
  p.answer(Prompt::Lunch, local(MON, "13:46"), std::nullopt, 15);
  EXPECT_EQ(check(local(MON, "14:30"), Phase::Working), NONE);

  // End of day: a second "later" only moves its instant; the answer ends it.
  EXPECT_EQ(check(local(MON, "18:59"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "19:00"), Phase::Working), due(Prompt::EndOfDay, true));
  EXPECT_EQ(check(local(MON, "19:00"), Phase::InMeeting), due(Prompt::EndOfDay, false));
  p.answer(Prompt::EndOfDay, local(MON, "19:00"), std::nullopt, 30);
  EXPECT_EQ(check(local(MON, "19:30"), Phase::Working), due(Prompt::EndOfDay, true));
  p.answer(Prompt::EndOfDay, local(MON, "19:30"), std::nullopt, 30);
  EXPECT_EQ(check(local(MON, "19:59"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "20:00"), Phase::Working), due(Prompt::EndOfDay, true));
  p.answer(Prompt::EndOfDay, local(MON, "20:00"), std::nullopt, std::nullopt);
  EXPECT_EQ(check(local(MON, "20:00"), Phase::Working), NONE);
  EXPECT_EQ(check(local(MON, "23:59"), Phase::Working), NONE);

  // Past local midnight with work still open: a new day of answers, and
  // starting work is answered at once.
  EXPECT_EQ(check(local(TUE, "00:00"), Phase::Working), NONE);
  EXPECT_EQ(p.day_start_ms, local(TUE, "00:00"));
  EXPECT_EQ(p.answered, std::set<Prompt>{Prompt::StartWork});
  EXPECT_TRUE(p.later.empty());
  EXPECT_FALSE(p.asked_before(Prompt::Lunch));
  EXPECT_EQ(check(local(TUE, "10:05"), Phase::NotWorking), NONE);
  EXPECT_EQ(check(local(TUE, "13:30"), Phase::Working), due(Prompt::Lunch, true));
}

TEST(Prompter, LunchWindowAndEarlierBreaks) {
  struct Case {
    const char* name;
    const char* lunch_at;
    const char* now;
    std::optional<const char*> break_start;  // local time on MON; "-" for the evening before
    bool due;
  };
  const Case cases[] = {
      {"from lunch time", "13:30", "13:30", {}, true},
      {"until two hours later", "13:30", "15:29", {}, true},
      {"not after", "13:30", "15:30", {}, false},
      {"not before", "13:30", "13:29", {}, false},
      {"a break from an hour before counts", "13:30", "14:00", "12:30", false},
      {"an earlier break does not", "13:30", "14:00", "12:29", true},
      {"a break taken during the window", "13:30", "14:00", "13:45", false},
      {"the window starts at midnight", "00:30", "00:40", "00:00", false},
      {"a break the evening before", "00:30", "00:40", "-", true},
  };
  for (const Case& c : cases) {
    Schedule s;
    s.lunch_at = c.lunch_at;
    s.workday_start = "00:10";
    Prompter p;
    Moment m = moment(local(MON, c.now), Phase::Working);
    if (c.break_start) {
      m.last_break_start = std::string_view(*c.break_start) == "-" ? local(MON, "00:00") - MIN : local(MON, *c.break_start);
    }
    EXPECT_EQ(p.check(s, m), c.due ? due(Prompt::Lunch, true) : NONE) << c.name;
  }
}

TEST(Prompter, DayPromptsFollowTheSchedule) {
  const auto off = [](std::optional<std::string> half) {
    return DayOff{.date = MON, .kind = "leave", .name = "", .half = std::move(half)};
  };
  struct Case {
    const char* name;
    Schedule schedule;
    const char* now;
    Phase phase;
    std::optional<Prompt> want;
  };
  const Case cases[] = {
      {"first half off: no start in the morning", with([&](Schedule& s) { s.days_off = {off("first")}; }), "13:29",
       Phase::NotWorking, std::nullopt},
      {"first half off: start from 13:30", with([&](Schedule& s) { s.days_off = {off("first")}; }), "13:30",
       Phase::NotWorking, Prompt::StartWork},
      {"first half off: no lunch", with([&](Schedule& s) { s.days_off = {off("first")}; }), "13:30", Phase::Working,
       std::nullopt},
      {"first half off: end of day at 19:00", with([&](Schedule& s) { s.days_off = {off("first")}; }), "19:00",
       Phase::Working, Prompt::EndOfDay},
      {"second half off: end of day at 13:30", with([&](Schedule& s) { s.days_off = {off("second")}; }), "13:30",
       Phase::Working, Prompt::EndOfDay},
      {"other half text: a full day with lunch", with([&](Schedule& s) { s.days_off = {off("am")}; }), "13:30",
       Phase::Working, Prompt::Lunch},
      {"whole day off", with([&](Schedule& s) { s.days_off = {off(std::nullopt)}; }), "10:05", Phase::NotWorking,
       std::nullopt},
      {"no working weekday", with([](Schedule& s) { s.work_days = {0, 2}; }), "10:05", Phase::NotWorking,
       std::nullopt},
      {"reminders off", with([](Schedule& s) { s.schedule_reminders = false; }), "19:05", Phase::Working,
       std::nullopt},
      {"start not before end", with([](Schedule& s) { s.workday_end = "10:00"; }), "10:05", Phase::NotWorking,
       std::nullopt},
      {"unreadable start", with([](Schedule& s) { s.workday_start = "ten"; }), "10:05", Phase::NotWorking,
       std::nullopt},
      {"no lunch", with([](Schedule& s) { s.lunch_at.reset(); }), "13:30", Phase::Working, std::nullopt},
      {"lunch outside the day", with([](Schedule& s) { s.lunch_at = "09:00"; }), "09:00", Phase::Working,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Prompter p;
    EXPECT_EQ(p.check(c.schedule, moment(local(MON, c.now), c.phase)).prompt, c.want) << c.name;
  }
}

TEST(Prompter, BreakAndMeetingPrompts) {
  const Schedule quiet = with([](Schedule& s) { s.schedule_reminders = false; });
  const std::int64_t start = local(MON, "11:00");
  const std::int64_t end = local(MON, "11:15");
  Prompter p;
  const auto on_break = [&](std::int64_t now, std::optional<std::int64_t> ends = {}, bool came_back = false) {
    Moment m = moment(now, Phase::OnBreak);
    m.break_ends = ends;
    m.open_break_start = start;
    m.last_break_start = start;
    m.came_back = came_back;
    return p.check(quiet, m);
  };

  EXPECT_EQ(on_break(end - 120'001, end), NONE);
  EXPECT_EQ(on_break(end - 120'000, end), due(Prompt::BreakEnding, true));
  p.answer(Prompt::BreakEnding, end - 100'000, end, std::nullopt);
  EXPECT_EQ(p.break_ending_answered, end);
  EXPECT_EQ(on_break(end - 1, end), NONE);
  EXPECT_EQ(on_break(end, end), due(Prompt::BreakOver, true));
  // Answering records nothing: still due, and new again.
  p.answer(Prompt::BreakOver, end, end, std::nullopt);
  EXPECT_EQ(on_break(end + 5000, end), due(Prompt::BreakOver, true));
  // A later plan brings the ending reminder back for it.
  const std::int64_t moved = end + 10 * MIN;
  EXPECT_EQ(on_break(moved - 60'000, moved), due(Prompt::BreakEnding, true));

  // Coming back outranks the break being over.
  EXPECT_EQ(on_break(moved, moved, true), due(Prompt::BackFromBreak, true));
  EXPECT_EQ(on_break(moved + 5000, moved), due(Prompt::BackFromBreak, false)) << "stays armed";
  p.answer(Prompt::BackFromBreak, moved + 6000, moved, std::nullopt);
  EXPECT_EQ(p.back_from_break_answered, start);
  EXPECT_EQ(on_break(moved + 7000, moved), due(Prompt::BreakOver, true));
  // Confirmed for this break less than 15 minutes ago: not asked again.
  EXPECT_EQ(on_break(moved + 6000 + 899'999, moved, true), due(Prompt::BreakOver, false));
  EXPECT_EQ(on_break(moved + 6000 + 900'000, moved, true), due(Prompt::BackFromBreak, true));
  // Leaving the break disarms it.
  EXPECT_EQ(p.check(quiet, moment(moved + 1'000'000, Phase::Working)), NONE);
  EXPECT_FALSE(p.back_from_break);
  EXPECT_EQ(on_break(moved + 1'001'000, std::nullopt), NONE);

  // A meeting past its plan stays due until it ends; "later" silences it.
  Moment meeting = moment(local(MON, "16:00"), Phase::InMeeting);
  meeting.meeting_ends = local(MON, "16:00");
  EXPECT_EQ(p.check(quiet, meeting), due(Prompt::MeetingOver, true));
  p.answer(Prompt::MeetingOver, meeting.now, std::nullopt, std::nullopt);
  EXPECT_EQ(p.check(quiet, meeting), due(Prompt::MeetingOver, true));
  p.answer(Prompt::MeetingOver, meeting.now, std::nullopt, 5);
  meeting.now += 5 * MIN - 1;
  EXPECT_EQ(p.check(quiet, meeting), NONE);
  meeting.now += 1;
  EXPECT_EQ(p.check(quiet, meeting), due(Prompt::MeetingOver, true));
  meeting.phase = Phase::Working;
  EXPECT_EQ(p.check(quiet, meeting), NONE) << "only while the meeting is open";
}

TEST(Prompter, JsonRoundTrip) {
  Prompter p;
  p.day_start_ms = local(MON, "00:00");
  p.answered = {Prompt::EndOfDay, Prompt::StartWork};
  p.later = {{Prompt::Lunch, 1'717'404'000'000}};
  p.break_ending_answered = 1'717'400'000'000;
  p.back_from_break = true;
  p.back_from_break_answered_ms = 5;
  p.open_break_start = 7;  // not written
  p.last_due = Prompt::Lunch;

  const std::string text = json::write(json::Out(p));
  EXPECT_EQ(text,
            R"({"dayStartMs":1717353000000,"answered":["start_work","end_of_day"],"later":{"lunch":1717404000000},)"
            R"("breakEndingAnswered":1717400000000,"backFromBreak":true,"backFromBreakAnswered":null,)"
            R"("backFromBreakAnsweredMs":5})");
  const auto back = json::parse<Prompter>(text);
  ASSERT_TRUE(back) << back.error().message;
  Prompter kept = p;
  kept.open_break_start.reset();
  kept.last_due.reset();
  EXPECT_EQ(*back, kept);

  EXPECT_EQ(json::parse<Prompter>("{}"), Prompter{});
  EXPECT_EQ(json::write(json::Out(Prompter{})),
            R"({"dayStartMs":0,"answered":[],"later":{},"breakEndingAnswered":null,"backFromBreak":false,)"
            R"("backFromBreakAnswered":null,"backFromBreakAnsweredMs":0})");
  const auto lenient = json::parse<Prompter>(R"({"unknown":[1],"answered":["lunch","lunch"],"backFromBreakAnswered":3})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->answered, std::set<Prompt>{Prompt::Lunch});
  EXPECT_EQ(lenient->back_from_break_answered, 3);

  const char* unreadable[] = {
      R"({"answered":["nap"]})",
      R"({"later":{"nap":1}})",
      R"({"later":{"lunch":"soon"}})",
      R"({"later":{"lunch":1,"lunch":2}})",
      R"({"later":[]})",
      R"({"backFromBreak":1})",
      R"({"backFromBreakAnsweredMs":null})",
      R"({"dayStartMs":1.5})",
      R"({"dayStartMs":1,"dayStartMs":1})",
      R"([])",
  };
  for (const char* t : unreadable) EXPECT_FALSE(json::parse<Prompter>(t)) << t;
}

}  // namespace
}  // namespace tracker_core
