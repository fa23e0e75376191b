#include "apps/desktop/app/store/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_fixture.h"
#include "tracker-core/json.h"

namespace quorvane_lib::store {
namespace {

using ::testing::ElementsAre;

constexpr const char* S1 = "0190a0b0-c0d0-70e0-80f0-000000000001";
constexpr const char* S2 = "0190a0b0-c0d0-70e0-80f0-000000000002";
constexpr std::int64_t T0 = 1'717'200'000'000;  // 2024-06-01T00:00:00.000Z

class QueueTest : public testing::StoreFixture {
 protected:
  Pending pending(std::uint64_t limit = 1000) {
    auto p = store().pending(limit);
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : Pending{};
  }

  void mark(const Pending& p) {
    auto ok = store().mark_sent(p);
    ASSERT_TRUE(ok) << ok.error().text();
  }

  void minute(std::int64_t ms, const char* session = S1, const char* state = "active") {
    exec("insert into minutes (minute_ms, session_id, state) values (" + std::to_string(ms) + ", '" + session +
         "', '" + state + "')");
  }

};

std::string body(const Pending& p) { return tracker_core::json::write(tracker_core::json::Out(p)); }

TEST_F(QueueTest, NothingWaitingGivesEmptyListsAndTheNoticeNumber) {
  EXPECT_EQ(body(pending()),
            R"({"sessions":[],"breaks":[],"requests":[],"minutes":[],"projectSpans":[],"unusual":[],)"
            R"("aiUse":[],"noticeSeq":0})");
  ASSERT_TRUE(store().set_meta(meta_key::notice_seq, std::int64_t{41}));
  EXPECT_EQ(pending().notice_seq, 41);
  exec(R"(update meta set value = '"41"' where key = 'noticeSeq')");
  EXPECT_EQ(pending().notice_seq, 0) << "an unreadable number counts as none";
}

TEST_F(QueueTest, ReadyNotesTravelWithTheBatch) {
  exec("insert into quick_notes (client_id, body, project_id, shared, post, written_ms) values "
       "('n1', 'hi', 'p', 1, 0, " + std::to_string(T0) + "), ('n2', 'wait', null, 0, 0, 1)");
  exec("insert into quick_note_pictures (id, client_id, name, bytes, state) values "
       "('x', 'n2', 'a.png', x'00', 0), ('y', 'n1', 'b.png', null, 1)");
  const std::string text = body(pending());
  EXPECT_THAT(text, ::testing::EndsWith(
                        R"("noticeSeq":0,"notes":[{"clientId":"n1","body":"hi","projectId":"p","taskId":null,)"
                        R"("shared":true,"post":false,"pictureIds":["y"],"writtenAt":"2024-06-01T00:00:00.000Z"}]})"));
  mark(pending());
  EXPECT_EQ(q("select count(*) from quick_notes"), "2") << "notes leave only when the server names them";
}

TEST_F(QueueTest, RowsAreWrittenWithEveryKeyInOrder) {
  exec(std::string("insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms) values ('") + S1 +
       "', " + std::to_string(T0) + ", null, null, 0), ('" + S2 + "', " + std::to_string(T0 + 1000) + ", " +
       std::to_string(T0 + 61'000) + ", 'auto_ended', 0)");
  exec(std::string("insert into breaks (id, session_id, started_ms, ended_ms, request_id) values ('b1', '") + S1 +
       "', " + std::to_string(T0) + ", null, 'r1')");
  exec(std::string("insert into requests (id, session_id, kind, source, note, started_ms, ended_ms, created_ms) "
                   "values ('r1', '") +
       S1 + "', 'extra_break', 'asked', 'tea', null, null, 5)");
  exec(std::string("insert into minutes (minute_ms, session_id, state, app, site, game, input, agent, "
                   "active_seconds, also_app, also_site, also_game, agent_wait, agent_remote, machine) values (") +
       std::to_string(T0) + ", '" + S1 + "', 'active', 'Code', 'github.com', 1, null, 'claude', 42, 'Chat', null, 0, "
       "'codex', 1, 'cargo')");
  exec(std::string("insert into project_spans (id, session_id, project_id, task_id, started_ms, ended_ms) values "
                   "('p1', '") +
       S1 + "', 'proj', null, " + std::to_string(T0) + ", " + std::to_string(T0 + 1) + ")");
  exec(std::string("insert into unusual (id, session_id, reason, detail, started_ms) values ('u1', '") + S1 +
       "', 'pointer_only', null, " + std::to_string(T0) + ")");
  exec(std::string("insert into ai_use (session_id, bucket_ms, agent, model, input, output, cache_read, "
                   "cache_write, cache_write_1h, reasoning, limit_hits) values ('") +
       S1 + "', " + std::to_string(T0) + ", 'claude', 'opus', 1, 2, 3, 4, 5, 6, 7)");

  const Pending p = pending();
  EXPECT_EQ(body(p),
            R"({"sessions":[)"
            R"({"id":"0190a0b0-c0d0-70e0-80f0-000000000001","startedAt":"2024-06-01T00:00:00.000Z","endedAt":null,"endReason":null},)"
            R"({"id":"0190a0b0-c0d0-70e0-80f0-000000000002","startedAt":"2024-06-01T00:00:01.000Z","endedAt":"2024-06-01T00:01:01.000Z","endReason":"auto_ended"}],)"
            R"("breaks":[{"id":"b1","sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","startedAt":"2024-06-01T00:00:00.000Z","endedAt":null,"requestId":"r1"}],)"
            R"("requests":[{"id":"r1","sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","kind":"extra_break","source":"asked","note":"tea","startedAt":null,"endedAt":null}],)"
            R"("minutes":[{"sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","minute":"2024-06-01T00:00:00.000Z","state":"active",)"
            R"("app":"Code","site":"github.com","game":true,"input":null,"activeSeconds":42,"agent":"claude","agentWait":null,)"
            R"("agentRemote":true,"machine":"cargo","alsoApp":"Chat","alsoSite":null,"alsoGame":false}],)"
            R"("projectSpans":[{"id":"p1","sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","projectId":"proj","taskId":null,"startedAt":"2024-06-01T00:00:00.000Z","endedAt":"2024-06-01T00:00:00.001Z"}],)"
            R"("unusual":[{"id":"u1","sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","reason":"pointer_only","detail":null,"startedAt":"2024-06-01T00:00:00.000Z","endedAt":null}],)"
            R"("aiUse":[{"sessionId":"0190a0b0-c0d0-70e0-80f0-000000000001","from":"2024-06-01T00:00:00.000Z","agent":"claude","model":"opus",)"
            R"("input":1,"output":2,"cacheRead":3,"cacheWrite":4,"cacheWrite1h":5,"reasoning":6,"limitHits":7}],)"
            R"("noticeSeq":0})");
  ASSERT_EQ(p.minutes.size(), 1u);
  EXPECT_EQ(p.minutes[0].version, 1);
  EXPECT_EQ(p.ai_use[0].version, 1);
}

TEST_F(QueueTest, AgentWaitAndMachineAreSentOnlyWhereTheStateHasThem) {
  struct Case {
    const char* state;
    const char* agent;
    const char* agent_wait;
    const char* machine;
  };
  const Case cases[] = {
      {"active", "claude", nullptr, "cargo"}, {"idle", "claude", "codex", "cargo"},
      {"inactive", "claude", "codex", "cargo"}, {"meeting", nullptr, nullptr, nullptr},
      {"on_break", nullptr, nullptr, nullptr},
  };
  std::int64_t ms = T0;
  for (const Case& c : cases) {
    exec("insert into minutes (minute_ms, session_id, state, agent, agent_wait, machine) values (" +
         std::to_string(ms) + ", 's', '" + c.state + "', 'claude', 'codex', 'cargo')");
    ms += 60'000;
  }
  const Pending p = pending();
  ASSERT_EQ(p.minutes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const PendingMinute& m = p.minutes[i];
    EXPECT_EQ(m.state, c.state);
    auto as_opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_EQ(m.agent, as_opt(c.agent)) << c.state;
    EXPECT_EQ(m.agent_wait, as_opt(c.agent_wait)) << c.state;
    EXPECT_EQ(m.machine, as_opt(c.machine)) << c.state;
  }
}

TEST_F(QueueTest, NamesAreSentCleanedAndKeptAsWritten) {
  exec("insert into minutes (minute_ms, session_id, state, app, also_app) values (0, 's', 'active', "
       "'  Code' || char(0) || ' ', '   ')");
  const Pending p = pending();
  ASSERT_EQ(p.minutes.size(), 1u);
  EXPECT_EQ(p.minutes[0].app, "Code");
  EXPECT_EQ(p.minutes[0].also_app, std::nullopt) << "a name of blanks alone is sent as null";
  EXPECT_EQ(q("select length(cast(app as blob)), also_app from minutes"), "8,   ");
}

TEST_F(QueueTest, MinutesComeInBatchesOfTheLimit) {
  exec("begin");
  for (int i = 1500; i-- > 0;) minute(T0 + i * 60'000LL);
  exec("commit");

  Pending first = pending(1000);
  ASSERT_EQ(first.minutes.size(), 1000u);
  EXPECT_EQ(first.minutes.front().minute_ms, T0);
  EXPECT_EQ(first.minutes.back().minute_ms, T0 + 999 * 60'000LL);
  mark(first);

  Pending second = pending(1000);
  ASSERT_EQ(second.minutes.size(), 500u);
  EXPECT_EQ(second.minutes.front().minute_ms, T0 + 1000 * 60'000LL);
  EXPECT_EQ(second.minutes.back().minute_ms, T0 + 1499 * 60'000LL);
  mark(second);
  EXPECT_TRUE(pending(1000).minutes.empty());
}

TEST_F(QueueTest, ARowChangedAfterReadingStaysWaiting) {
  minute(T0);
  exec(std::string("insert into sessions (id, started_ms, last_activity_ms) values ('") + S1 + "', 0, 0)");
  const Pending read = pending();
  ASSERT_EQ(read.minutes.size(), 1u);
  ASSERT_EQ(read.sessions.size(), 1u);

  // The tracker writes both rows again before the server's answer arrives.
  exec("update minutes set state = 'idle', version = version + 1");
  exec("update sessions set last_activity_ms = 5, version = version + 1");
  mark(read);

  EXPECT_EQ(q("select version, sent_version from sessions"), "2,1");
  const Pending again = pending();
  ASSERT_EQ(again.minutes.size(), 1u);
  EXPECT_EQ(again.minutes[0].state, "idle");
  EXPECT_EQ(again.minutes[0].version, 2);
  EXPECT_EQ(again.sessions.size(), 1u);
}

TEST_F(QueueTest, MarkingNeverLowersASentVersion) {
  minute(T0);
  exec(std::string("insert into sessions (id, started_ms, last_activity_ms) values ('") + S1 + "', 0, 0)");
  const Pending old = pending();
  // A later batch already carried version 2 of both rows.
  exec("update minutes set version = 2, sent_version = 2");
  exec("update sessions set version = 2, sent_version = 2");
  mark(old);
  EXPECT_EQ(q("select version, sent_version from minutes"), "2,2");
  EXPECT_EQ(q("select version, sent_version from sessions"), "2,2");
}

tracker_core::MinuteChange minute_change(const char* session, std::int64_t ms, tracker_core::State state) {
  tracker_core::MinuteRecord m;
  m.minute_ms = ms;
  m.state = state;
  m.active_seconds = 40;
  return {session, m};
}

TEST_F(QueueTest, AMinuteWrittenAgainByAnotherSessionIsNotMarkedSent) {
  using tracker_core::State;
  apply_ok({tracker_core::Session{S1, T0 - 60'000, std::nullopt, std::nullopt, T0},
            minute_change(S1, T0, State::Active)});
  const Pending read = pending();
  ASSERT_EQ(read.minutes.size(), 1u);

  // Before the server answers, S1 ends at T0, which cuts its minute T0
  // away, and S2 records the same minute as a new row of version 1.
  apply_ok({tracker_core::Session{S1, T0 - 60'000, T0, tracker_core::EndReason::Ended, T0},
            tracker_core::Session{S2, T0, std::nullopt, std::nullopt, T0},
            minute_change(S2, T0, State::Idle)});
  mark(read);

  EXPECT_EQ(q("select session_id, version, sent_version from minutes"), std::string(S2) + ",1,0");
  // It is still sent, and pruning does not take it meanwhile.
  ASSERT_TRUE(store().prune(T0 + 10 * 60'000));
  const Pending again = pending();
  ASSERT_EQ(again.minutes.size(), 1u);
  EXPECT_EQ(again.minutes[0].session_id, S2);
  EXPECT_EQ(again.minutes[0].state, "idle");
  mark(again);
  EXPECT_TRUE(pending().minutes.empty());
}

TEST_F(QueueTest, AMinuteTakenOverWithoutACutStaysWaiting) {
  using tracker_core::State;
  apply_ok({minute_change(S1, T0, State::Active)});
  const Pending read = pending();
  // The same minute written for another session overwrites the row.
  apply_ok({minute_change(S2, T0, State::Idle)});
  mark(read);
  EXPECT_EQ(pending().minutes.size(), 1u);
}

TEST_F(QueueTest, AnEndedSessionsWaitingMinuteIsHeldAsideWhenTheNextSessionWritesIt) {
  using tracker_core::EndReason;
  using tracker_core::State;
  // S1 ends 20 s into T0 with its last minute unsent; S2 starts 20 s later.
  tracker_core::MinuteChange last = minute_change(S1, T0, State::Meeting);
  last.minute.agent = "claude";
  last.minute.machine = "cargo";
  apply_ok({tracker_core::Session{S1, T0 - 60'000, T0 + 20'000, EndReason::Ended, T0 + 20'000}, last});
  apply_ok({tracker_core::Session{S2, T0 + 40'000, std::nullopt, std::nullopt, T0 + 40'000},
            minute_change(S2, T0, State::Active)});

  EXPECT_EQ(q("select session_id, state from minutes"), std::string(S2) + ",active") << "one row per minute, as ever";
  EXPECT_EQ(store().waiting_minutes().value_or(WaitingMinutes{}), (WaitingMinutes{2, T0}));
  EXPECT_TRUE(store().has_waiting_time().value_or(false));
  reopen();  // kept on disk, in the same transaction as the write

  // Sent as any minute: the ended session's first, its meeting without agent or machine.
  const Pending both = pending();
  ASSERT_EQ(both.minutes.size(), 2u);
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out(both.minutes[0])),
            R"({"sessionId":")" + std::string(S1) +
                R"(","minute":"2024-06-01T00:00:00.000Z","state":"meeting","app":null,"site":null,"game":false,)"
                R"("input":false,"activeSeconds":40,"agent":null,"agentWait":null,"agentRemote":false,)"
                R"("machine":null,"alsoApp":null,"alsoSite":null,"alsoGame":false})");
  EXPECT_EQ(both.minutes[1].session_id, S2);

  // The batch limit holds; what the server took leaves, the rest waits.
  const Pending first = pending(1);
  ASSERT_EQ(first.minutes.size(), 1u);
  EXPECT_EQ(first.minutes[0].session_id, S1);
  mark(first);
  EXPECT_EQ(q("select count(*) from meta where key = 'heldMinutes'"), "0");
  const Pending rest = pending();
  ASSERT_EQ(rest.minutes.size(), 1u);
  EXPECT_EQ(rest.minutes[0].session_id, S2);

  // A minute the server has is overwritten as before: nothing to hold.
  mark(rest);
  apply_ok({minute_change(S1, T0, State::Idle)});
  EXPECT_EQ(pending().minutes.size(), 1u);
  EXPECT_EQ(q("select count(*) from meta where key = 'heldMinutes'"), "0");
}

TEST_F(QueueTest, AHeldMinuteTheServerGotBeforeItWasHeldLeavesWithThatBatch) {
  using tracker_core::State;
  apply_ok({minute_change(S1, T0, State::Active)});
  const Pending read = pending();
  apply_ok({minute_change(S2, T0, State::Idle)});  // S1's row goes aside while the batch travels
  mark(read);
  const Pending after = pending();
  ASSERT_EQ(after.minutes.size(), 1u);
  EXPECT_EQ(after.minutes[0].session_id, S2);

  // Another user's sign-in: held minutes wait like any row, and go with them.
  apply_ok({minute_change(S1, T0, State::Active)});
  EXPECT_EQ(store().forget_user_records(Store::UnsentRows::Keep).value_or(Store::UserRecords{}).still_waiting, true);
  EXPECT_EQ(store().forget_user_records(Store::UnsentRows::Drop).value_or(Store::UserRecords{}).unsent_dropped, 2u);
  EXPECT_TRUE(pending().minutes.empty());
  EXPECT_FALSE(store().has_waiting().value_or(true));
}

TEST_F(QueueTest, EveryKindOfRowIsMarked) {
  exec(std::string("insert into sessions (id, started_ms, last_activity_ms) values ('") + S1 + "', 0, 0)");
  exec("insert into breaks (id, session_id, started_ms) values ('b', 's', 0)");
  exec("insert into requests (id, session_id, kind, source, created_ms) values ('r', 's', 'meeting', 'logged', 0)");
  minute(0);
  exec("insert into project_spans (id, session_id, project_id, started_ms) values ('p', 's', 'x', 0)");
  exec("insert into unusual (id, session_id, reason, started_ms) values ('u', 's', 'single_keys', 0)");
  exec("insert into ai_use (session_id, bucket_ms, agent, model) values ('s', 0, 'a', 'm'), ('s', 0, 'a', 'n')");
  // Same bucket and agent, another session: not part of the batch.
  const Pending p = pending();
  exec("insert into ai_use (session_id, bucket_ms, agent, model) values ('t', 0, 'a', 'm')");
  mark(p);
  const Pending left = pending();
  EXPECT_TRUE(left.sessions.empty() && left.breaks.empty() && left.requests.empty() && left.minutes.empty() &&
              left.project_spans.empty() && left.unusual.empty());
  ASSERT_EQ(left.ai_use.size(), 1u);
  EXPECT_EQ(left.ai_use[0].session_id, "t");
}

TEST_F(QueueTest, MarkingIsAllOrNothing) {
  exec(std::string("insert into sessions (id, started_ms, last_activity_ms) values ('") + S1 + "', 0, 0)");
  exec("insert into ai_use (session_id, bucket_ms, agent, model) values ('s', 0, 'a', 'm')");
  const Pending p = pending();
  exec("create trigger refuse before update on ai_use begin select raise(abort, 'refused'); end");
  auto ok = store().mark_sent(p);
  ASSERT_FALSE(ok);
  EXPECT_THAT(ok.error().message, ::testing::HasSubstr("refused"));
  EXPECT_TRUE(db().autocommit()) << "no transaction is left open";
  EXPECT_EQ(q("select sent_version from sessions"), "0");
}

TEST_F(QueueTest, PruneKeepsWhatWaitsIsOpenOrEndsAtTheCut) {
  const std::int64_t cut = T0;
  const std::string c = std::to_string(cut);
  // Minutes: sent before the cut (goes), unsent before (stays), sent at the cut (stays).
  exec("insert into minutes (minute_ms, session_id, state, version, sent_version) values "
       "(" + std::to_string(cut - 60'000) + ", 'a', 'active', 1, 1), "
       "(" + std::to_string(cut - 120'000) + ", 'a', 'active', 2, 1), "
       "(" + c + ", 'a', 'active', 1, 1)");
  // Sessions: ended before (goes), ended at the cut, open, ended before but unsent.
  exec("insert into sessions (id, started_ms, ended_ms, last_activity_ms, version, sent_version) values "
       "('gone', 0, " + std::to_string(cut - 1) + ", 0, 1, 1), "
       "('at', 0, " + c + ", 0, 1, 1), "
       "('open', 0, null, 0, 1, 1), "
       "('unsent', 0, 1, 0, 2, 1)");
  for (const char* s : {"gone", "at", "open", "unsent"}) {
    const std::string id = s;
    exec("insert into breaks (id, session_id, started_ms, ended_ms, version, sent_version) values "
         "('" + id + "-b', '" + id + "', 0, 1, 1, 1), ('" + id + "-b2', '" + id + "', 0, 1, 2, 1)");
    exec("insert into requests (id, session_id, kind, source, created_ms, version, sent_version) values "
         "('" + id + "-r', '" + id + "', 'meeting', 'logged', 0, 1, 1)");
    exec("insert into unusual (id, session_id, reason, started_ms, version, sent_version) values "
         "('" + id + "-u', '" + id + "', 'single_keys', 0, 1, 1)");
    exec("insert into ai_use (session_id, bucket_ms, agent, model, version, sent_version) values "
         "('" + id + "', 0, 'a', 'm', 1, 1)");
  }
  // Spans: ended before and sent (goes), open (stays), ended at the cut (stays), unsent (stays).
  exec("insert into project_spans (id, session_id, project_id, started_ms, ended_ms, version, sent_version) values "
       "('p-gone', 'x', 'p', 0, 5, 1, 1), ('p-open', 'x', 'p', 0, null, 1, 1), "
       "('p-at', 'x', 'p', 0, " + c + ", 1, 1), ('p-unsent', 'x', 'p', 0, 5, 1, 0)");
  // Screenshots: without picture before the cut (goes), with picture (stays), at the cut (stays).
  exec("insert into screenshots (id, session_id, taken_ms, jpeg) values "
       "('sh-gone', 'x', 5, null), ('sh-kept', 'x', 5, x'ff'), ('sh-at', 'x', " + c + ", null)");

  ASSERT_TRUE(store().prune(cut));

  EXPECT_EQ(q("select minute_ms - " + c + " from minutes order by minute_ms"), "-120000|0");
  EXPECT_EQ(q("select id from sessions order by id"), "at|open|unsent");
  EXPECT_EQ(q("select id from breaks order by id"), "at-b|at-b2|gone-b2|open-b|open-b2|unsent-b|unsent-b2");
  EXPECT_EQ(q("select id from requests order by id"), "at-r|open-r|unsent-r");
  EXPECT_EQ(q("select id from unusual order by id"), "at-u|open-u|unsent-u");
  EXPECT_EQ(q("select session_id from ai_use order by session_id"), "at|open|unsent");
  EXPECT_EQ(q("select id from project_spans order by id"), "p-at|p-open|p-unsent");
  EXPECT_EQ(q("select id from screenshots order by id"), "sh-at|sh-kept");
}

TEST_F(QueueTest, PruneIsAllOrNothing) {
  exec("insert into minutes (minute_ms, session_id, state, version, sent_version) values (0, 'a', 'active', 1, 1)");
  exec("insert into sessions (id, started_ms, ended_ms, last_activity_ms, version, sent_version) values "
       "('s', 0, 1, 0, 1, 1)");
  exec("create trigger refuse before delete on sessions begin select raise(abort, 'refused'); end");
  ASSERT_FALSE(store().prune(T0));
  EXPECT_TRUE(db().autocommit());
  EXPECT_EQ(q("select count(*) from minutes"), "1");
}

TEST_F(QueueTest, ScreenshotsWaitForTheirSessionToReachTheServer) {
  exec(std::string("insert into sessions (id, started_ms, last_activity_ms) values ('") + S1 + "', 0, 0)");
  exec(std::string("insert into screenshots (id, session_id, taken_ms, jpeg, hidden) values "
                   "('a', '") +
       S1 + "', 20, x'0102', '[\"Mail\",\"bank.example\"]'), "
            "('b', '" + S2 + "', 10, x'03', null), "
            "('c', '" + S2 + "', 30, x'04', 'not json'), "
            "('d', '" + S2 + "', 40, null, '[]')");

  auto ids = [&] {
    auto shots = store().screenshots_to_send(5);
    EXPECT_TRUE(shots) << shots.error().text();
    std::vector<std::string> out;
    for (const auto& s : *shots) out.push_back(s.id);
    return out;
  };
  // S2 has no row (pruned): its pictures go; S1 was never sent.
  EXPECT_THAT(ids(), ElementsAre("b", "c"));
  mark(pending());
  EXPECT_THAT(ids(), ElementsAre("b", "a", "c"));

  auto shots = store().screenshots_to_send(1);
  ASSERT_TRUE(shots);
  ASSERT_EQ(shots->size(), 1u);
  EXPECT_EQ((*shots)[0], (QueuedScreenshot{"b", S2, 10, {3}, {}}));
  shots = store().screenshots_to_send(5);
  EXPECT_EQ((*shots)[1], (QueuedScreenshot{"a", S1, 20, {1, 2}, {"Mail", "bank.example"}}));
  EXPECT_TRUE((*shots)[2].hidden.empty()) << "an unreadable list reads as empty";

  ASSERT_TRUE(store().screenshot_sent("b"));
  EXPECT_THAT(ids(), ElementsAre("a", "c"));
  EXPECT_EQ(q("select count(*) from screenshots where id = 'b'"), "1") << "the row stays until pruned";

  // Dropping by age takes pictures whether sent or not.
  ASSERT_TRUE(store().drop_screenshots_before(30));
  EXPECT_EQ(q("select id from screenshots order by id"), "c|d");
}

// The whole file's bytes, or empty when it does not exist.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(QueueTest, ForgottenScreenshotsLeaveNoTraceInTheFileOrTheLog) {
  // One picture small enough to sit in its row's page, one spread over
  // overflow pages, both full of a pattern found nowhere else.
  const std::string marker = "QRV-PICTURE-MARKER-7f3a9c";
  std::string small, large;
  for (int i = 0; i < 4; ++i) small += marker;
  for (int i = 0; i < 800; ++i) large += marker;
  auto add = [&](const char* id, const std::string& jpeg) {
    auto st = db().prepare("insert into screenshots (id, session_id, taken_ms, jpeg) values (?1, 's', 0, ?2)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, id));
    ASSERT_TRUE(st->bind_blob(2, {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}));
    ASSERT_TRUE(st->run());
  };
  add("small", small);
  add("large", large);
  // Part of them reaches the main file, the rest is still only in the log.
  exec("pragma wal_checkpoint(passive)");
  add("late", small);
  const std::string wal = path_ + "-wal";
  ASSERT_NE(file_bytes(path_).find(marker), std::string::npos) << "the test would prove nothing";
  ASSERT_NE(file_bytes(wal).find(marker), std::string::npos) << "the test would prove nothing";

  auto ok = store().forget_screenshots();
  ASSERT_TRUE(ok) << ok.error().text();

  EXPECT_EQ(q("select id, jpeg is null from screenshots order by id"), "large,1|late,1|small,1");
  EXPECT_EQ(file_bytes(path_).find(marker), std::string::npos);
  EXPECT_EQ(file_bytes(wal).find(marker), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST_F(QueueTest, ForgettingScreenshotsFailsWhenTheCheckpointCannotFinish) {
  exec("insert into screenshots (id, session_id, taken_ms, jpeg) values ('a', 's', 0, x'ff')");
  // Another connection in the middle of a read keeps the log alive.
  auto other = Connection::open(path_, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("begin"));
  auto st = other->prepare("select count(*) from screenshots");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step());
  // Not waiting out the busy timeout keeps the test fast.
  sqlite3_busy_timeout(db().handle(), 0);

  auto ok = store().forget_screenshots();
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().code, SQLITE_BUSY);
  EXPECT_EQ(q("select jpeg is null from screenshots"), "1") << "the pictures are cleared all the same";

  st->reset();
  ASSERT_TRUE(other->exec("commit"));
  EXPECT_TRUE(store().forget_screenshots());
}

}  // namespace
}  // namespace quorvane_lib::store
