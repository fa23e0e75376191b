#include "tracker-core/day_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/requests.h"

namespace tracker_core {
namespace {

// 2023-11-14T00:00:00Z; every minute below is counted from here.
constexpr std::int64_t DAY = 1'699'920'000'000;
constexpr std::int64_t MIN = 60'000;
constexpr std::int64_t at(std::int64_t minutes, std::int64_t seconds = 0) { return DAY + minutes * MIN + seconds * 1000; }

AddedTime added(std::string kind, std::int64_t start, std::int64_t end, std::optional<std::string> status = {}) {
  AddedTime a;
  a.id = "0190f2a4-5b6c-7d8e-9f01-23456789abcd";
  a.kind = std::move(kind);
  a.started_at = iso_utc(start);
  a.ended_at = iso_utc(end);
  a.status = std::move(status);
  return a;
}

Decided away(AwayStatus status, std::int64_t start, std::int64_t end, std::optional<std::string> project = {}) {
  return Decided{AwayVerdict{status, std::move(project)}, start, end, true};
}
Decided brk(std::int64_t start, std::int64_t end) { return Decided{BreakVerdict{}, start, end, true}; }

TEST(AddedTimeJson, ReadsTheServerRecordAndWritesItBack) {
  const auto a = json::parse<AddedTime>(
      R"({"id":"x","kind":"away","startedAt":"2023-11-14T10:00:00.000Z","endedAt":"2023-11-14T11:00:00.000Z",)"
      R"("status":"approved","projectId":"p1","breakMs":null,"extra":[1,{"y":2}]})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->status, "approved");
  EXPECT_EQ(a->project_id, "p1");
  EXPECT_FALSE(a->break_ms);
  EXPECT_EQ(json::write(json::Out(*a)),
            R"({"id":"x","kind":"away","startedAt":"2023-11-14T10:00:00.000Z","endedAt":"2023-11-14T11:00:00.000Z",)"
            R"("status":"approved","projectId":"p1"})");

  // Absent optionals are written as null, except the break length, which is left out.
  const auto b = json::parse<AddedTime>(R"({"id":"b","kind":"break","startedAt":"s","endedAt":"e","breakMs":-5})");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->break_ms, -5);
  const std::string text = json::write(json::Out(*b));
  EXPECT_EQ(text, R"({"id":"b","kind":"break","startedAt":"s","endedAt":"e","status":null,"projectId":null,"breakMs":-5})");
  EXPECT_EQ(json::parse<AddedTime>(text), *b);

  const char* unreadable[] = {
      R"({"kind":"away","startedAt":"s","endedAt":"e"})",                          // no id
      R"({"id":"x","kind":"away","startedAt":"s","endedAt":null})",                // required key null
      R"({"id":"x","kind":"away","startedAt":"s","endedAt":"e","status":1})",      // status not text
      R"({"id":"x","kind":"break","startedAt":"s","endedAt":"e","breakMs":1.5})",  // fraction
      R"({"id":"x","kind":"break","startedAt":"s","endedAt":"e","breakMs":"9"})",
      R"({"id":"x","id":"y","kind":"away","startedAt":"s","endedAt":"e"})",  // key given twice
      R"(["x","away","s","e"])",
  };
  for (const char* t : unreadable) EXPECT_FALSE(json::parse<AddedTime>(t)) << t;
  // One bad record makes the whole list unreadable.
  EXPECT_FALSE(json::parse<std::vector<AddedTime>>(R"([{"id":"x","kind":"k","startedAt":"s","endedAt":"e"},{}])"));
}

TEST(AddedTimeDecided, StatusIsComparedExactly) {
  struct Case {
    const char* kind;
    std::optional<std::string> status;
    std::optional<Decided> want;
  };
  const Case cases[] = {
      {"away", "approved", away(AwayStatus::Approved, at(600), at(660), "p")},
      {"away", "declined", away(AwayStatus::Declined, at(600), at(660), "p")},
      {"away", "Approved", away(AwayStatus::Pending, at(600), at(660), "p")},
      {"away", std::nullopt, away(AwayStatus::Pending, at(600), at(660), "p")},
      {"away", "pending", away(AwayStatus::Pending, at(600), at(660), "p")},
      {"break", "approved", brk(at(600), at(660))},
      {"break", std::nullopt, brk(at(600), at(660))},
      {"Away", "approved", std::nullopt},
      {"leave", "approved", std::nullopt},
  };
  for (const Case& c : cases) {
    AddedTime a = added(c.kind, at(600), at(660), c.status);
    a.project_id = "p";
    EXPECT_EQ(a.decided(), c.want) << c.kind << " " << c.status.value_or("(none)");
  }

  AddedTime bad = added("away", at(600), at(660), "approved");
  bad.ended_at = "yesterday";
  EXPECT_FALSE(bad.decided());
  // A verdict that ends before it starts is kept; it simply overlaps nothing.
  const auto backwards = added("away", at(660), at(600), "approved").decided();
  ASSERT_TRUE(backwards);
  const Decided list[] = {*backwards};
  for (std::int64_t m = 590; m < 670; ++m) EXPECT_FALSE(day_rules::under_meeting(at(m), list)) << m;
}

TEST(AddedTimeFreeBreak, RealLengthWithinTheSpan) {
  struct Case {
    const char* name;
    std::int64_t start, end;
    std::optional<std::int64_t> break_ms;
    std::optional<std::int64_t> want_end;
  };
  const Case cases[] = {
      {"no real length", at(600), at(630), std::nullopt, at(630)},
      {"real length inside the span", at(600), at(630), 600'000, at(610)},
      {"negative length", at(600), at(630), -5, at(600)},
      {"longer than the span", at(600), at(630), 10'000'000, at(630)},
      {"longest possible length", at(600), at(630), std::numeric_limits<std::int64_t>::max(), at(630)},
      {"ends before it starts, with a real length", at(630), at(600), 600'000, at(630)},
      {"ends before it starts, negative length", at(630), at(600), -5, at(630)},
  };
  for (const Case& c : cases) {
    AddedTime a = added("break", c.start, c.end);
    a.break_ms = c.break_ms;
    const auto b = a.free_break();
    ASSERT_TRUE(b) << c.name;
    EXPECT_EQ(b->started_ms, c.start) << c.name;
    EXPECT_EQ(b->ended_ms, c.want_end) << c.name;
    EXPECT_EQ(b->id, "0190f2a4-5b6c-7d8e-9f01-23456789abcd") << c.name;
    EXPECT_EQ(b->session_id, "00000000-0000-0000-0000-000000000000") << c.name;
    EXPECT_FALSE(b->request_id) << c.name;
  }

  // A backwards record counts nothing against the allowance.
  AddedTime backwards = added("break", at(630), at(600));
  backwards.break_ms = 600'000;
  EXPECT_EQ(requests::free_break_left_ms({*backwards.free_break()}, 60, DAY, at(700)), 60 * MIN);
  backwards.break_ms.reset();
  EXPECT_EQ(requests::free_break_left_ms({*backwards.free_break()}, 60, DAY, at(700)), 60 * MIN);

  AddedTime odd_id = added("break", at(600), at(630));
  odd_id.id = "not-a-uuid";
  EXPECT_EQ(odd_id.free_break()->id, "00000000-0000-0000-0000-000000000000");
  odd_id.id = "0190F2A4-5B6C-7D8E-9F01-23456789ABCD";
  EXPECT_EQ(odd_id.free_break()->id, "0190f2a4-5b6c-7d8e-9f01-23456789abcd");

  // A break with a status is an approver's break verdict, never free time.
  const AddedTime approved = added("break", at(600), at(630), "approved");
  EXPECT_FALSE(approved.free_break());
  EXPECT_TRUE(approved.decided());
  EXPECT_FALSE(added("away", at(600), at(630)).free_break());
  AddedTime unreadable = added("break", at(600), at(630));
  unreadable.started_at = "";
  EXPECT_FALSE(unreadable.free_break());
}

TEST(DayRule, GoverningVerdictAndNewState) {
  const Decided approved = away(AwayStatus::Approved, at(600), at(610), "p");
  const Decided pending = away(AwayStatus::Pending, at(600), at(610));
  const Decided declined = away(AwayStatus::Declined, at(600), at(610));
  const Decided approver_break = brk(at(600), at(610));
  using L = std::vector<Decided>;
  struct Case {
    const char* name;
    L list;
    State state;
    int verdict;  // index into list, -1: none
    State want;
    bool approved;
  };
  const Case cases[] = {
      {"idle under approved", {approved}, State::Idle, 0, State::Meeting, true},
      {"inactive under approved", {approved}, State::Inactive, 0, State::Meeting, true},
      {"idle under pending and a break", {pending, approver_break}, State::Idle, -1, State::Idle, false},
      {"inactive under pending", {pending}, State::Inactive, -1, State::Inactive, false},
      {"idle under declined and a break", {declined, approver_break}, State::Idle, 1, State::OnBreak, false},
      {"idle under a break only", {approver_break}, State::Idle, 0, State::OnBreak, false},
      {"idle under declined only", {declined}, State::Idle, -1, State::Idle, false},
      {"idle under nothing", {}, State::Idle, -1, State::Idle, false},
      {"approved beats an earlier pending", {pending, approved}, State::Idle, 1, State::Meeting, true},
      {"pending beats an earlier declined", {declined, pending, approver_break}, State::Idle, -1, State::Idle, false},
      {"first of equals", {approved, approved}, State::Idle, 0, State::Meeting, true},
      {"active under approved", {approved}, State::Active, 0, State::Active, true},
      {"active under pending", {pending}, State::Active, -1, State::Active, false},
      {"active under a break", {approver_break}, State::Active, -1, State::Active, false},
      {"meeting never changes", {approved, approver_break}, State::Meeting, -1, State::Meeting, false},
      {"on break never changes", {approved}, State::OnBreak, -1, State::OnBreak, false},
  };
  for (const Case& c : cases) {
    const auto r = day_rules::rule(at(605), c.state, c.list);
    EXPECT_EQ(r.verdict, c.verdict < 0 ? nullptr : &c.list[static_cast<std::size_t>(c.verdict)]) << c.name;
    EXPECT_EQ(r.state, c.want) << c.name;
    EXPECT_EQ(r.approved, c.approved) << c.name;
  }
}

TEST(DayRule, MinuteOverlapIsHalfOpen) {
  // 00:10:30 to 00:11:00 overlaps the minute 00:10 and nothing else.
  const Decided list[] = {away(AwayStatus::Approved, at(10, 30), at(11))};
  EXPECT_FALSE(day_rules::under_meeting(at(9), list));
  EXPECT_TRUE(day_rules::under_meeting(at(10), list));
  EXPECT_FALSE(day_rules::under_meeting(at(11), list));
  EXPECT_EQ(day_rules::rule(at(10), State::Idle, list).state, State::Meeting);
  EXPECT_EQ(day_rules::rule(at(11), State::Idle, list).state, State::Idle);

  const auto minutes = day_rules::unrecorded_meeting_minutes(list, [](std::int64_t) { return false; }, DAY, at(60));
  ASSERT_EQ(minutes.size(), 1u);
  EXPECT_EQ(minutes[0].minute_ms, at(10));

  // Time away of any status marks a minute; an approver's break does not.
  const Decided statuses[] = {away(AwayStatus::Declined, at(20), at(21)), away(AwayStatus::Pending, at(30), at(31)),
                              brk(at(40), at(41))};
  EXPECT_TRUE(day_rules::under_meeting(at(20), statuses));
  EXPECT_TRUE(day_rules::under_meeting(at(30), statuses));
  EXPECT_FALSE(day_rules::under_meeting(at(40), statuses));
}

TEST(UnrecordedMeetingMinutes, FirstVerdictWinsAndRecordedMinutesAreLeftOut) {
  const std::vector<Decided> list = {
      away(AwayStatus::Approved, at(100), at(104), "late"),  // listed first, starts later
      away(AwayStatus::Approved, at(98), at(102), "early"),
      away(AwayStatus::Pending, at(90), at(110)),
      brk(at(90), at(110)),
      away(AwayStatus::Approved, at(200), at(300)),  // beyond `to`
      away(AwayStatus::Approved, at(-50), at(2)),    // before `from`
  };
  const std::set<std::int64_t> recorded = {at(99), at(103)};
  const auto got = day_rules::unrecorded_meeting_minutes(
      list, [&](std::int64_t m) { return recorded.contains(m); }, DAY, at(202, 30));

  const std::vector<day_rules::MeetingMinute> want = {
      {at(0), &list[5]},   {at(1), &list[5]},   {at(98), &list[1]},  {at(100), &list[0]}, {at(101), &list[0]},
      {at(102), &list[0]}, {at(200), &list[4]}, {at(201), &list[4]}, {at(202), &list[4]},
  };
  EXPECT_EQ(got, want);

  // Nothing at all when from is not before to.
  EXPECT_TRUE(day_rules::unrecorded_meeting_minutes(list, [](std::int64_t) { return false; }, at(100), at(100)).empty());
}

}  // namespace
}  // namespace tracker_core
