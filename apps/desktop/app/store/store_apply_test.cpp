#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_fixture.h"
#include "tracker-core/agent_logs/watch.h"

namespace quorvane_lib::store {
namespace {

using namespace tracker_core;
using testing::id;

constexpr std::int64_t T0 = 1'717'200'000'000;  // a whole minute
constexpr std::int64_t MIN = 60'000;

const std::string S1 = id(1);
const std::string S2 = id(2);

Session session(const std::string& sid, std::int64_t start, std::optional<std::int64_t> end = std::nullopt) {
  Session s;
  s.id = sid;
  s.started_ms = start;
  s.ended_ms = end;
  if (end) s.end_reason = EndReason::Ended;
  s.last_activity_ms = end.value_or(start);
  return s;
}

MinuteChange minute(const std::string& sid, std::int64_t ms, State state = State::Active,
                    std::optional<std::string> app = "Editor") {
  MinuteRecord m;
  m.minute_ms = ms;
  m.state = state;
  m.app = std::move(app);
  m.site = "example.com";
  m.input = true;
  m.active_seconds = 42;
  return {sid, m};
}

class ApplyTest : public testing::StoreFixture {};

TEST_F(ApplyTest, EmptyListChangesNothing) {
  apply_ok({});
  EXPECT_EQ(store().change_count(), 0);
  EXPECT_TRUE(db().autocommit());
}

TEST_F(ApplyTest, EachKindIsWrittenWithItsColumns) {
  Request r{id(10), S1, RequestKind::Meeting, RequestSource::Logged, "standup", T0, std::nullopt};
  MinuteChange m = minute(S1, T0, State::Active, "Editor");
  m.minute.game = true;
  m.minute.agent = "claude";
  m.minute.also_app = "Music";
  m.minute.also_game = true;
  m.minute.agent_wait = "chatgpt.com";
  m.minute.agent_remote = true;
  m.minute.machine = "cargo";
  Unusual u;
  u.id = id(12);
  u.session = S1;
  u.reason = UnusualReason::PointerOnly;
  u.started = T0;
  apply_ok({session(S1, T0), Break{id(11), S1, T0, std::nullopt, r.id}, r, m,
            ProjectSpan{id(13), S1, "proj", "task", T0, std::nullopt}, u});

  EXPECT_EQ(q("select * from sessions"), S1 + ",1717200000000,<null>,<null>,1717200000000,1,0,<null>");
  EXPECT_EQ(q("select * from breaks"), id(11) + "," + S1 + ",1717200000000,<null>,1,0," + r.id);
  EXPECT_EQ(q("select * from requests"),
            r.id + "," + S1 + ",meeting,logged,standup,1717200000000,<null>,pending,1717200000000,1,0");
  EXPECT_EQ(q("select * from minutes"), "1717200000000," + S1 +
                                            ",active,Editor,example.com,1,0,1,1,claude,42,Music,<null>,1,"
                                            "chatgpt.com,1,cargo");
  EXPECT_EQ(q("select * from project_spans"), id(13) + "," + S1 + ",proj,1717200000000,<null>,1,0,task");
  EXPECT_EQ(q("select * from unusual"), id(12) + "," + S1 + ",pointer_only,<null>,1717200000000,<null>,1,0");
}

TEST_F(ApplyTest, MinuteWithoutSecondProgramWritesNoneOfItsParts) {
  MinuteChange m = minute(S1, T0);
  m.minute.also_site = "stale.example";  // meaningless without also_app
  m.minute.also_game = true;
  apply_ok({m});
  EXPECT_EQ(q("select quote(also_app), quote(also_site), also_game from minutes"), "NULL,NULL,0");
}

TEST_F(ApplyTest, IdsAreStoredLowerCase) {
  std::string upper = S1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  apply_ok({session(upper, T0), minute(upper, T0)});
  EXPECT_EQ(q("select id from sessions"), S1);
  EXPECT_EQ(q("select session_id from minutes"), S1);
}

TEST_F(ApplyTest, UpsertsKeepWhatTheyMustAndRaiseTheVersion) {
  const std::string b = id(20), r = id(21), p = id(22), u = id(23);
  Unusual period;
  period.id = u;
  period.session = S1;
  period.reason = UnusualReason::ProgramInput;
  period.detail = "xdotool";
  period.started = T0;
  period.ended = T0 + 5 * MIN;
  apply_ok({session(S1, T0), Break{b, S1, T0, T0 + MIN, std::nullopt},
            Request{r, S1, RequestKind::ExtraBreak, RequestSource::Asked, "tired", T0, T0 + MIN},
            ProjectSpan{p, S1, "proj", std::nullopt, T0, T0 + MIN}, period, minute(S1, T0)});
  ASSERT_TRUE(store().set_request_statuses(std::vector<std::pair<std::string, std::string>>{{r, "approved"}}));

  Unusual reopened = period;
  reopened.ended.reset();
  reopened.started = T0 + MIN;  // only the end may change
  apply_ok({session(S1, T0 + 999, T0 + 10 * MIN),
            Break{b, S2, T0 + 5, std::nullopt, id(99)},  // end back to null, the rest kept
            Request{r, S2, RequestKind::Meeting, RequestSource::Logged, std::nullopt, T0 + 7, T0 + 2 * MIN},
            ProjectSpan{p, S2, "other", "task", T0 + 3, T0 + 3 * MIN}, reopened, minute(S2, T0, State::Idle, "Mail")});

  EXPECT_EQ(q("select started_ms, ended_ms, end_reason, last_activity_ms, version from sessions"),
            "1717200000000,1717200600000,ended,1717200600000,2");
  EXPECT_EQ(q("select session_id, started_ms, quote(ended_ms), quote(request_id), version from breaks"),
            S1 + ",1717200000000,NULL,NULL,2");
  EXPECT_EQ(q("select session_id, kind, source, note, started_ms, ended_ms, status, version from requests"),
            S1 + ",extra_break,asked,tired,1717200000000,1717200060000,approved,2")
      << "the first end, the stored note and the server's status stay";
  EXPECT_EQ(q("select project_id, quote(task_id), ended_ms, version from project_spans"),
            "proj,NULL,1717200180000,2");
  EXPECT_EQ(q("select started_ms, detail, quote(ended_ms), version from unusual"), "1717200000000,xdotool,NULL,2");
  EXPECT_EQ(q("select session_id, state, app, version from minutes"), S2 + ",idle,Mail,2")
      << "a minute is keyed by its start alone";

  // A note that is present replaces the stored one.
  apply_ok({Request{r, S1, RequestKind::ExtraBreak, RequestSource::Asked, "later", std::nullopt, std::nullopt}});
  EXPECT_EQ(q("select note, ended_ms, version from requests"), "later,1717200060000,3");
}

TEST_F(ApplyTest, RequestCreatedTimeComesFromItsId) {
  const std::string v7 = uuid_v7(T0 + 123).text();
  const std::string v4 = uuid_v4().text();
  const std::string v4b = uuid_v4().text();
  apply_ok({Request{v7, S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, T0 + 999, std::nullopt},
            Request{v4, S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, T0 + 5, std::nullopt},
            Request{v4b, S1, RequestKind::ExtraBreak, RequestSource::Asked, std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_EQ(q("select created_ms from requests where id = '" + v7 + "'"), "1717200000123");
  EXPECT_EQ(q("select created_ms from requests where id = '" + v4 + "'"), "1717200000005");
  EXPECT_EQ(q("select created_ms from requests where id = '" + v4b + "'"), "0");
}

TEST_F(ApplyTest, ReclassifyTouchesOnlyIdleAndInactiveMinutesInTheRange) {
  apply_ok({minute(S1, T0, State::Idle), minute(S1, T0 + MIN, State::Active), minute(S1, T0 + 2 * MIN, State::Meeting),
            minute(S1, T0 + 3 * MIN, State::Inactive), minute(S1, T0 + 4 * MIN, State::Idle),
            minute(S2, T0 + 5 * MIN, State::Idle)});
  apply_ok({ReclassifyChange{S1, T0, T0 + 4 * MIN, State::OnBreak}, ReclassifyChange{S1, T0 + 5 * MIN, T0 + 6 * MIN, State::OnBreak}});
  EXPECT_EQ(q("select minute_ms / 60000 - 28620000, state, quote(app), quote(site), version, active_seconds "
              "from minutes order by minute_ms"),
            "0,on_break,NULL,NULL,2,42|"  // at exactly from: changed
            "1,active,'Editor','example.com',1,42|"
            "2,meeting,'Editor','example.com',1,42|"
            "3,on_break,NULL,NULL,2,42|"
            "4,idle,'Editor','example.com',1,42|"  // at exactly to: untouched
            "5,idle,'Editor','example.com',1,42");  // another session's
}

TEST_F(ApplyTest, SessionEndCutsItsLaterRows) {
  const std::int64_t end = T0 + 2 * MIN;
  Unusual before, at;
  before.id = id(30);
  before.session = S1;
  before.started = end - 1;
  at.id = id(31);
  at.session = S1;
  at.started = end;
  Unusual other = at;
  other.id = id(32);
  other.session = S2;
  apply_ok({session(S1, T0), minute(S1, T0), minute(S1, T0 + MIN), minute(S1, end), minute(S1, end + MIN),
            minute(S2, end + 2 * MIN), before, at, other});
  exec("insert into ai_use (session_id, bucket_ms, agent, model) values ('" + S1 + "', " + std::to_string(end - 1) +
       ", 'a', 'm'), ('" + S1 + "', " + std::to_string(end) + ", 'a', 'm'), ('" + S2 + "', " + std::to_string(end) +
       ", 'a', 'm')");
  exec("update minutes set sent_version = version");  // sent rows go too

  apply_ok({session(S1, T0, end)});
  EXPECT_EQ(q("select (minute_ms - 1717200000000) / 60000, session_id = '" + S1 + "' from minutes order by minute_ms"),
            "0,1|1,1|4,0");
  EXPECT_EQ(q("select id from unusual order by id"), id(30) + "|" + id(32));
  EXPECT_EQ(q("select session_id = '" + S1 + "', bucket_ms - " + std::to_string(end) + " from ai_use order by 1, 2"),
            "0,0|1,-1");
}

// A failing third change leaves nothing of the list, however the failure
// ends the transaction, and the next list is written.
TEST_F(ApplyTest, FailingChangeLeavesNoTrace) {
  for (const char* how : {"abort", "rollback", "fail"}) {
    SCOPED_TRACE(how);
    exec(std::string("create temp trigger refuse before insert on minutes when new.minute_ms = 1 "
                     "begin select raise(") + how + ", 'refused'); end");
    const auto before = q("select count(*) from sessions") + q("select count(*) from minutes");
    auto failed = store().apply(std::vector<Change>{session(S1, T0), minute(S1, T0), minute(S1, 1), minute(S1, T0 + MIN)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_TRIGGER);
    EXPECT_NE(failed.error().message.find("refused"), std::string::npos);
    EXPECT_TRUE(db().autocommit());
    EXPECT_EQ(q("select count(*) from sessions") + q("select count(*) from minutes"), before);
    exec("drop trigger temp.refuse");

    apply_ok({minute(S2, T0 + 9 * MIN)});
    EXPECT_EQ(q("select count(*) from minutes where session_id = '" + S2 + "'"), "1");
    exec("delete from minutes");
  }
}

TEST_F(ApplyTest, SaveProgressLeavesTheRowUnsentAndUncounted) {
  apply_ok({session(S1, T0)});
  exec("update sessions set sent_version = version");
  const auto count = store().change_count();
  Session s = session(S1, T0);
  s.last_activity_ms = T0 + 5000;
  ASSERT_TRUE(store().save_progress(s, T0 + 4000));
  EXPECT_EQ(q("select last_activity_ms, last_action_ms, version, sent_version from sessions"),
            "1717200005000,1717200004000,1,1");
  ASSERT_TRUE(store().save_progress(s, std::nullopt));
  EXPECT_EQ(q("select quote(last_action_ms) from sessions"), "NULL");
  ASSERT_TRUE(store().save_progress(session(id(77), T0), T0)) << "no such session is no failure";
  EXPECT_EQ(store().change_count(), count);
}

TEST_F(ApplyTest, Screenshots) {
  const std::vector<std::uint8_t> jpeg{0xff, 0xd8, 0xff};
  const std::vector<std::string> hidden{"1Password", "bank.example"};
  ASSERT_TRUE(store().add_screenshot(id(40), S1, T0, jpeg, hidden));
  ASSERT_TRUE(store().add_screenshot(id(41), S1, T0, {}, {}));
  EXPECT_EQ(q("select id, session_id, taken_ms, hex(jpeg), hidden from screenshots where id = '" + id(40) + "'"),
            id(40) + "," + S1 + ",1717200000000,FFD8FF,[\"1Password\",\"bank.example\"]");
  EXPECT_EQ(q("select typeof(jpeg), hidden from screenshots where id = '" + id(41) + "'"), "blob,[]");
  auto again = store().add_screenshot(id(40), S1, T0, jpeg, hidden);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

// A process killed while it applies lists leaves a sound file in which each
// list is whole or absent.
TEST_F(ApplyTest, KilledWriterLeavesWholeListsOnly) {
  constexpr int PER_LIST = 40;
  store_.reset();  // no connection may cross the fork
  for (int round = 0; round < 3; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto s = Store::open(path_);
      if (!s) ::_exit(2);
      for (int list = round * 100000;; ++list) {
        std::vector<Change> changes;
        const std::string sid = id(list + 1);
        changes.push_back(session(sid, T0));
        for (int i = 0; i < PER_LIST; ++i)
          changes.push_back(minute(sid, (static_cast<std::int64_t>(list) * PER_LIST + i) * MIN));
        if (!s->apply(changes)) ::_exit(3);
        const char done = 1;
        if (::write(pipe_fds[1], &done, 1) != 1) ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    char buf;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(::read(pipe_fds[0], &buf, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
  }
  reopen();
  EXPECT_EQ(q("pragma integrity_check"), "ok");
  // Every session has all its minutes or none was written (no session row either).
  EXPECT_EQ(q("select count(*) from sessions s where (select count(*) from minutes m where m.session_id = s.id) != " +
              std::to_string(PER_LIST)),
            "0");
  EXPECT_EQ(q("select count(*) from minutes m where not exists (select 1 from sessions s where s.id = m.session_id)"),
            "0");
  EXPECT_GE(std::stoi(q("select count(*) from sessions")), 15);
}

}  // namespace
}  // namespace quorvane_lib::store

namespace quorvane_lib::store {
namespace {

using tracker_core::agent_logs::TokenSum;

TokenSum token_sum(std::int64_t bucket, std::string model, std::uint64_t input, std::uint32_t hits = 0) {
  TokenSum s;
  s.bucket_ms = bucket;
  s.agent = "claude_code";
  s.model = std::move(model);
  s.tokens.input = input;
  s.tokens.output = input + 1;
  s.tokens.cache_read = input + 2;
  s.tokens.cache_write = input + 3;
  s.tokens.cache_write_1h = input + 4;
  s.tokens.reasoning = input + 5;
  s.limit_hits = hits;
  return s;
}

class AiUseTest : public testing::StoreFixture {
 protected:
  void add(std::vector<TokenSum> sums) {
    auto ok = store().add_ai_use(testing::id(1), sums);
    ASSERT_TRUE(ok) << ok.error().text();
  }
  std::string row(const std::string& model) {
    return q("select input, output, cache_read, cache_write, cache_write_1h, reasoning, limit_hits, version "
             "from ai_use where model = '" + model + "'");
  }
};

TEST_F(AiUseTest, SumsGrowTheirRowAndRaiseItsVersion) {
  add({token_sum(0, "opus", 5, 1), token_sum(0, "sonnet", 7)});
  add({token_sum(0, "opus", 5, 2)});
  EXPECT_EQ(row("opus"), "10,12,14,16,18,20,3,2");
  EXPECT_EQ(row("sonnet"), "7,8,9,10,11,12,0,1");
}

TEST_F(AiUseTest, CountsStopAtTheirCapsAndAreNeverNegative) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 10;  // would bind negative unclamped
  add({token_sum(0, "m", huge, std::numeric_limits<std::uint32_t>::max())});
  EXPECT_EQ(row("m"), "1000000000000,1000000000000,1000000000000,1000000000000,1000000000000,1000000000000,100000,1");
  add({token_sum(0, "m", 1'000'000'000'000 - 1, 150'000)});
  EXPECT_EQ(row("m"), "1000000000000,1000000000000,1000000000000,1000000000000,1000000000000,1000000000000,100000,2");
}

TEST_F(AiUseTest, SumsBeforeAFailureStay) {
  exec("create temp trigger refuse before insert on ai_use when new.model = 'bad' "
       "begin select raise(abort, 'refused'); end");
  std::vector<TokenSum> sums{token_sum(0, "good", 1), token_sum(0, "bad", 1), token_sum(0, "after", 1)};
  EXPECT_FALSE(store().add_ai_use(testing::id(1), sums));
  EXPECT_EQ(q("select model from ai_use order by model"), "good");
}

}  // namespace
}  // namespace quorvane_lib::store
