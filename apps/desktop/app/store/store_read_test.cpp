#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_fixture.h"
#include "tracker-core/json.h"

namespace quorvane_lib::store {
namespace {

using namespace tracker_core;
using ::testing::UnorderedElementsAre;
using testing::id;

constexpr std::int64_t T0 = 1'717'200'000'000;
constexpr std::int64_t MIN = 60'000;
constexpr std::int64_t DAY = 86'400'000;

const std::string S1 = id(1);

MinuteChange minute_at(std::int64_t ms) {
  MinuteChange m{S1, {}};
  m.minute.minute_ms = ms;
  return m;
}

class ReadTest : public testing::StoreFixture {
 protected:
  OpenWork open_work() {
    auto w = store().open_session();
    EXPECT_TRUE(w) << w.error().text();
    return w ? std::move(*w) : OpenWork{};
  }
};

void expect_empty(const OpenWork& w) {
  EXPECT_FALSE(w.session);
  EXPECT_FALSE(w.last_action);
  EXPECT_FALSE(w.break_);
  EXPECT_FALSE(w.meeting);
  EXPECT_FALSE(w.span);
  EXPECT_TRUE(w.meetings.empty());
  EXPECT_TRUE(w.breaks.empty());
  EXPECT_TRUE(w.minutes.empty());
  EXPECT_TRUE(w.unusual.empty());
}

TEST_F(ReadTest, NothingOpenGivesEmptyWork) {
  expect_empty(open_work());
  apply_ok({Session{S1, T0, T0 + MIN, EndReason::Ended, T0 + MIN}});
  expect_empty(open_work());
}

// What the engine wrote comes back the same after the program restarts.
TEST_F(ReadTest, OpenWorkSurvivesARestart) {
  Session session{S1, T0, std::nullopt, std::nullopt, T0 + 9 * MIN};
  Break open_break{id(2), S1, T0 + 8 * MIN, std::nullopt, id(3)};
  Request asked{id(3), S1, RequestKind::ExtraBreak, RequestSource::Asked, "tired", std::nullopt, std::nullopt};
  Request closed{id(4), S1, RequestKind::Meeting, RequestSource::BreakPrompt, std::nullopt, T0, T0 + MIN};
  Request meeting{id(5), S1, RequestKind::Meeting, RequestSource::Logged, "standup", T0 + 2 * MIN, std::nullopt};
  ProjectSpan span{id(6), S1, "proj", "task", T0 + MIN, std::nullopt};
  Unusual unusual;
  unusual.id = id(7);
  unusual.session = S1;
  unusual.reason = UnusualReason::SingleKeys;
  unusual.detail = "keys";
  unusual.started = T0 + 3 * MIN;

  MinuteRecord m;
  m.minute_ms = T0;
  m.state = State::Active;
  m.app = "Editor";
  m.site = "docs.example";
  m.game = true;
  m.input = true;
  m.agent = "codex";
  m.active_seconds = 37;
  m.machine = "make";
  MinuteRecord sent_back = m;  // the second program and the waits are not read back
  m.also_app = "Music";
  m.also_game = true;
  m.agent_wait = "claude";
  m.agent_remote = true;
  MinuteRecord idle;
  idle.minute_ms = T0 + MIN;
  idle.state = State::Idle;

  apply_ok({session, Break{id(8), S1, T0, T0 + MIN, std::nullopt}, open_break, asked, closed, meeting, span, unusual,
            MinuteChange{S1, m}, MinuteChange{S1, idle}});
  ASSERT_TRUE(store().save_progress(session, T0 + 7 * MIN));
  reopen();

  const OpenWork w = open_work();
  EXPECT_EQ(w.session, session);
  EXPECT_EQ(w.last_action, T0 + 7 * MIN);
  EXPECT_EQ(w.break_, open_break);
  EXPECT_EQ(w.meeting, meeting);
  EXPECT_EQ(w.span, span);
  EXPECT_THAT(w.meetings, UnorderedElementsAre(TimeRange{T0, T0 + MIN}));
  EXPECT_THAT(w.breaks, UnorderedElementsAre(TimeRange{T0, T0 + MIN})) << "the ended breaks, not the open one";
  EXPECT_EQ(w.minutes, (std::vector<MinuteRecord>{sent_back, idle}));
  EXPECT_EQ(w.unusual, std::vector<Unusual>{unusual});
}

TEST_F(ReadTest, OnlyTheNewestOpenSessionIsResumed) {
  apply_ok({Session{id(1), T0 + MIN, std::nullopt, std::nullopt, T0}, Session{id(2), T0, std::nullopt, std::nullopt, T0},
            Break{id(3), id(2), T0, std::nullopt, std::nullopt}, Break{id(4), id(2), T0, T0 + MIN, std::nullopt}});
  const OpenWork w = open_work();
  ASSERT_TRUE(w.session);
  EXPECT_EQ(w.session->id, id(1));
  EXPECT_FALSE(w.break_) << "the older session's break is not read";
  EXPECT_TRUE(w.breaks.empty()) << "nor its ended one";
}

TEST_F(ReadTest, UnreadableSessionIdResumesNothing) {
  exec("insert into sessions (id, started_ms, last_activity_ms) values ('not-a-uuid', 1, 1)");
  exec("insert into breaks (id, session_id, started_ms) values ('" + id(2) + "', 'not-a-uuid', 1)");
  exec("insert into minutes (minute_ms, session_id, state) values (0, 'not-a-uuid', 'active')");
  expect_empty(open_work());
}

// The stored session id is read as a UUID and the later queries bind its
// canonical (lower-case) form.
TEST_F(ReadTest, UpperCaseSessionIdFindsOnlyLowerCaseRows) {
  std::string upper = S1;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  exec("insert into sessions (id, started_ms, last_activity_ms) values ('" + upper + "', 1, 1)");
  exec("insert into minutes (minute_ms, session_id, state) values (0, '" + S1 + "', 'active'), (60000, '" + upper +
       "', 'active')");
  const OpenWork w = open_work();
  ASSERT_TRUE(w.session);
  EXPECT_EQ(w.session->id, S1);
  ASSERT_EQ(w.minutes.size(), 1u);
  EXPECT_EQ(w.minutes[0].minute_ms, 0);
}

TEST_F(ReadTest, MinuteDefaultsAndUnknownStates) {
  exec("insert into sessions (id, started_ms, last_activity_ms) values ('" + S1 + "', 1, 1)");
  exec("insert into minutes (minute_ms, session_id, state, input, active_seconds) values "
       "(0, '" + S1 + "', 'active', null, null), "
       "(60000, '" + S1 + "', 'idle', 0, null), "
       "(120000, '" + S1 + "', 'napping', 1, 5), "
       "(180000, '" + S1 + "', 'meeting', 1, 900)");
  const OpenWork w = open_work();
  ASSERT_EQ(w.minutes.size(), 3u) << "the unknown state is left out";
  EXPECT_EQ(w.minutes[0].active_seconds, 60u);
  EXPECT_TRUE(w.minutes[0].input) << "a minute from before the input flag counts as input";
  EXPECT_EQ(w.minutes[1].active_seconds, 0u);
  EXPECT_FALSE(w.minutes[1].input);
  EXPECT_EQ(w.minutes[2].minute_ms, 180000);
  EXPECT_EQ(w.minutes[2].active_seconds, 60u) << "never more than a minute";
}

TEST_F(ReadTest, UnreadablePartsAreLeftOut) {
  exec("insert into sessions (id, started_ms, last_activity_ms) values ('" + S1 + "', 1, 1)");
  exec("insert into breaks (id, session_id, started_ms, request_id) values ('" + id(2) + "', '" + S1 +
       "', 1, 'not-a-request')");
  exec("insert into project_spans (id, session_id, project_id, started_ms) values ('bad', '" + S1 + "', 'p', 1)");
  exec("insert into requests (id, session_id, kind, source, started_ms, created_ms) values ('bad', '" + S1 +
       "', 'meeting', 'logged', 1, 1)");
  exec("insert into unusual (id, session_id, reason, started_ms) values ('" + id(3) + "', '" + S1 +
       "', 'strange', 1), ('bad', '" + S1 + "', 'single_keys', 2), ('" + id(4) + "', '" + S1 + "', 'single_keys', 3)");
  const OpenWork w = open_work();
  ASSERT_TRUE(w.break_);
  EXPECT_EQ(w.break_->request_id, std::nullopt);
  EXPECT_FALSE(w.span);
  EXPECT_FALSE(w.meeting);
  ASSERT_EQ(w.unusual.size(), 1u);
  EXPECT_EQ(w.unusual[0].id, id(4));
}

TEST_F(ReadTest, WrongTypeIsAFailure) {
  exec("insert into sessions (id, started_ms, last_activity_ms) values ('" + S1 + "', 'soon', 1)");
  auto w = store().open_session();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, SQLITE_MISMATCH);
}

TEST_F(ReadTest, RequestsSince) {
  const std::int64_t today = T0;
  const std::string week_old = id(10, today - 7 * DAY), yesterday = id(11, today - DAY), fresh = id(12, today + 5),
                    fresher = id(13, today + 9);
  apply_ok({Request{week_old, S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, std::nullopt,
                    std::nullopt},
            Request{yesterday, S1, RequestKind::ExtraBreak, RequestSource::Urgent, std::nullopt, std::nullopt,
                    std::nullopt},
            Request{fresh, S1, RequestKind::Meeting, RequestSource::Logged, "sync", today, today + MIN},
            Request{fresher, S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, std::nullopt,
                    std::nullopt},
            Break{id(20), S1, today, std::nullopt, fresher}});
  ASSERT_TRUE(store().set_request_statuses(
      std::vector<std::pair<std::string, std::string>>{{yesterday, "approved"}, {fresh, "declined"}}));
  exec("insert into requests (id, session_id, kind, source, status, created_ms) values "
       "('x', 's', 'coffee', 'asked', 'pending', " + std::to_string(today) + ")");

  auto views = store().requests_since(today);
  ASSERT_TRUE(views);
  std::vector<std::string> ids;
  for (const auto& v : *views) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{fresher, fresh, week_old}))
      << "newest first; pending of any age; answered ones only from today; unknown kinds left out";
  EXPECT_TRUE((*views)[0].used);
  EXPECT_FALSE((*views)[1].used);
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out((*views)[1])),
            R"({"id":")" + fresh +
                R"(","kind":"meeting","source":"logged","note":"sync","status":"declined","startedMs":1717200000000,"endedMs":1717200060000,"used":false})");
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out((*views)[2])),
            R"({"id":")" + week_old +
                R"(","kind":"extra_break","source":"asked","note":null,"status":"pending","startedMs":null,"endedMs":null,"used":false})");
}

TEST_F(ReadTest, StatusesFromTheServerAreNotSentBack) {
  apply_ok({Request{id(10), S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, std::nullopt,
                    std::nullopt}});
  exec("update requests set sent_version = version");
  ASSERT_TRUE(store().set_request_statuses(std::vector<std::pair<std::string, std::string>>{
      {id(10), "approved"}, {id(99), "declined"}}));
  ASSERT_TRUE(store().set_request_statuses({}));
  EXPECT_EQ(q("select status, version, sent_version from requests"), "approved,1,1");
  EXPECT_EQ(store().has_waiting_time().value(), false);
}

TEST_F(ReadTest, BreaksSince) {
  apply_ok({Break{id(1), S1, T0 - DAY, T0 - 1, std::nullopt}, Break{id(2), S1, T0 - 5, T0 + MIN, id(9)},
            Break{id(3), S1, T0 + 2 * MIN, std::nullopt, std::nullopt}});
  exec("insert into breaks (id, session_id, started_ms, request_id) values ('odd', 'odder', 5, 'oddest')");
  auto breaks = store().breaks_since(T0);
  ASSERT_TRUE(breaks);
  const std::string nil = Uuid::nil().text();
  EXPECT_THAT(*breaks, UnorderedElementsAre(Break{id(2), S1, T0 - 5, T0 + MIN, id(9)},
                                            Break{id(3), S1, T0 + 2 * MIN, std::nullopt, std::nullopt},
                                            Break{nil, nil, 5, std::nullopt, std::nullopt}));
}

TEST_F(ReadTest, SessionsFrom) {
  apply_ok({Session{id(1), T0 - DAY, T0 - DAY + MIN, EndReason::Ended, 0},
            Session{id(2), T0 - MIN, T0 + MIN, EndReason::AutoEnded, 0},
            Session{id(3), T0 + 2 * MIN, std::nullopt, std::nullopt, 0}});
  auto spans = store().sessions_from(T0);
  ASSERT_TRUE(spans);
  EXPECT_THAT(*spans, UnorderedElementsAre(SessionSpan{id(2), T0 - MIN, T0 + MIN},
                                           SessionSpan{id(3), T0 + 2 * MIN, std::numeric_limits<std::int64_t>::max()}));
}

TEST_F(ReadTest, WaitingCounts) {
  EXPECT_EQ(store().has_waiting().value(), false);
  EXPECT_EQ(store().waiting_minutes().value(), WaitingMinutes{});

  exec("insert into quick_notes (client_id, body, written_ms) values ('n', 'hello', 1)");
  EXPECT_EQ(store().has_waiting().value(), true);
  EXPECT_EQ(store().has_waiting_time().value(), false);
  exec("delete from quick_notes");

  // Each tracked table alone makes time wait.
  for (const char* table : {"sessions", "breaks", "requests", "minutes", "project_spans", "unusual", "ai_use"}) {
    SCOPED_TRACE(table);
    apply_ok({Session{S1, T0, std::nullopt, std::nullopt, T0},
              Break{id(2), S1, T0, std::nullopt, std::nullopt},
              Request{id(3), S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, std::nullopt,
                      std::nullopt},
              minute_at(T0 + 2 * MIN), minute_at(T0),
              ProjectSpan{id(4), S1, "p", std::nullopt, T0, std::nullopt}});
    Unusual u;
    u.id = id(5);
    u.session = S1;
    apply_ok({u});
    exec("insert or ignore into ai_use (session_id, bucket_ms, agent, model) values ('" + S1 + "', 0, 'a', 'm')");
    for (const char* t : {"sessions", "breaks", "requests", "minutes", "project_spans", "unusual", "ai_use"})
      exec(std::string("update ") + t + " set sent_version = version" + (std::string(t) == table ? " - 1" : ""));
    EXPECT_EQ(store().has_waiting_time().value(), true);
    EXPECT_EQ(store().has_waiting().value(), true);
  }
  exec("update minutes set sent_version = 0");
  EXPECT_EQ(store().waiting_minutes().value(), (WaitingMinutes{2, T0}));
}

AddedTime added(std::string kind, std::string from, std::string to, std::optional<std::string> status) {
  AddedTime a;
  a.id = "a-" + from;
  a.kind = std::move(kind);
  a.started_at = std::move(from);
  a.ended_at = std::move(to);
  a.status = std::move(status);
  return a;
}

TEST_F(ReadTest, AddedTodayIsReadOrEmpty) {
  EXPECT_TRUE(store().added_today().value().empty());
  const std::vector<AddedTime> kept{added("away", "2024-06-01T09:00:00Z", "2024-06-01T10:00:00Z", "approved")};
  ASSERT_TRUE(store().set_meta(meta_key::added_today, kept));
  EXPECT_EQ(store().added_today().value(), kept);
  exec(R"(update meta set value = '[{"id":"x","kind":"away"}]' where key = 'addedToday')");
  EXPECT_TRUE(store().added_today().value().empty()) << "a list that does not read is empty";
}

TEST_F(ReadTest, DecidedMeetingsAndAddedTime) {
  const std::int64_t since = T0;
  // id, start, end, status, version, sent_version, kind
  exec("insert into requests (id, session_id, kind, source, started_ms, ended_ms, status, created_ms, version, "
       "sent_version) values "
       "('open', 's', 'meeting', 'logged', " + std::to_string(T0 + 10 * MIN) + ", null, 'pending', 0, 1, 1), "
       "('sent', 's', 'meeting', 'logged', " + std::to_string(T0 + MIN) + ", " + std::to_string(T0 + 2 * MIN) +
       ", 'pending', 0, 2, 2), "
       "('unsent', 's', 'meeting', 'break_prompt', " + std::to_string(T0 + 2 * MIN) + ", " +
       std::to_string(T0 + 3 * MIN) + ", 'pending', 0, 2, 1), "
       "('yes', 's', 'meeting', 'logged', " + std::to_string(T0 + 3 * MIN) + ", " + std::to_string(T0 + 4 * MIN) +
       ", 'approved', 0, 1, 1), "
       "('no', 's', 'meeting', 'logged', " + std::to_string(T0 + 4 * MIN) + ", " + std::to_string(T0 + 5 * MIN) +
       ", 'declined', 0, 1, 0), "
       "('before', 's', 'meeting', 'logged', " + std::to_string(T0 - MIN) + ", " + std::to_string(since) +
       ", 'approved', 0, 1, 0), "
       "('break', 's', 'extra_break', 'asked', " + std::to_string(T0) + ", null, 'approved', 0, 1, 0), "
       "('unstarted', 's', 'meeting', 'logged', null, null, 'pending', 0, 1, 0)");
  ASSERT_TRUE(store().set_meta(
      meta_key::added_today,
      std::vector<AddedTime>{added("away", "2024-06-01T00:01:00Z", "2024-06-01T00:09:00Z", "approved"),
                             added("break", "2024-05-31T23:00:00Z", "2024-06-01T00:00:00Z", std::nullopt),
                             added("lunch", "2024-06-01T00:01:00Z", "2024-06-01T00:09:00Z", std::nullopt)}));

  auto away = [](AwayStatus s, std::int64_t from, std::int64_t to, bool is_added = false) {
    return Decided{AwayVerdict{s, std::nullopt}, from, to, is_added};
  };
  const std::int64_t open_end = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(store().decided(since, true).value(),
            (std::vector<Decided>{away(AwayStatus::Pending, T0 + MIN, T0 + 2 * MIN),
                                  away(AwayStatus::Approved, T0 + MIN, T0 + 9 * MIN, true),
                                  away(AwayStatus::Approved, T0 + 2 * MIN, T0 + 3 * MIN),
                                  away(AwayStatus::Approved, T0 + 3 * MIN, T0 + 4 * MIN),
                                  away(AwayStatus::Declined, T0 + 4 * MIN, T0 + 5 * MIN),
                                  away(AwayStatus::Approved, T0 + 10 * MIN, open_end)}));
  EXPECT_EQ(store().decided(since, false).value(),
            (std::vector<Decided>{away(AwayStatus::Pending, T0 + MIN, T0 + 2 * MIN),
                                  away(AwayStatus::Approved, T0 + MIN, T0 + 9 * MIN, true),
                                  away(AwayStatus::Pending, T0 + 2 * MIN, T0 + 3 * MIN),
                                  away(AwayStatus::Approved, T0 + 3 * MIN, T0 + 4 * MIN),
                                  away(AwayStatus::Declined, T0 + 4 * MIN, T0 + 5 * MIN),
                                  away(AwayStatus::Pending, T0 + 10 * MIN, open_end)}));
}

}  // namespace
}  // namespace quorvane_lib::store
