#include "tracker-core/agent_logs/moves.h"

#include <gtest/gtest.h>

#include <limits>

namespace tracker_core::agent_logs {
namespace {

constexpr std::int64_t T0 = 1'700'000'000'000;
constexpr std::int64_t S = 1000;

LineFacts sign(std::optional<Sign> s) {
  LineFacts f;
  f.sign = s;
  return f;
}
LineFacts sign(Sign s, PromptFrom from) {
  LineFacts f = sign(s);
  f.prompt_from = from;
  return f;
}
LineFacts sign(Sign s, ReplyEnd end) {
  LineFacts f = sign(s);
  f.reply_end = end;
  return f;
}

// What the judge says, short enough to script timelines with.
enum class Seen { Nothing, Working, Waiting, Stopped };

class Timeline {
 public:
  // A main-conversation line at time t (also the line's own time).
  void line(std::int64_t t, LineFacts f, std::optional<std::string_view> side = std::nullopt,
            std::string_view session = "s") {
    f.time = t;
    judge.on_line(session, side, f, t, actions);
  }
  void act(std::int64_t t) { actions.push_back(t); }

  Seen at(std::int64_t now, bool running = true, bool child = false) {
    const MoveWork w = judge.work(now, running, child);
    if (w.any_working) return Seen::Working;
    if (w.waiting) return Seen::Waiting;
    if (w.stopped) return Seen::Stopped;
    return Seen::Nothing;
  }

  MoveJudge judge;
  std::deque<std::int64_t> actions;
};

TEST(MoveJudge, TypedPromptNeedsOwnInputNearIt) {
  struct Case {
    const char* name;
    std::int64_t input_at;  // relative to the prompt
    bool active;
  } cases[] = {
      {"59 s before", -59 * S, true},
      {"60 s before", -60 * S, true},
      {"61 s before", -61 * S, false},
      {"5 s after", 5 * S, true},
      {"10 s after", 10 * S, true},
      {"15 s after", 15 * S, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline tl;
    tl.act(T0 + c.input_at);
    tl.line(T0, sign(Sign::Prompt, PromptFrom::Typed));
    EXPECT_EQ(tl.at(T0 + S), c.active ? Seen::Working : Seen::Nothing);
  }
}

TEST(MoveJudge, PromptOrigins) {
  struct Case {
    const char* name;
    PromptFrom from;
    std::int64_t input_at;
    bool active;
  } cases[] = {
      {"queued, typed 9 minutes earlier", PromptFrom::Queued, -540 * S, true},
      {"queued, typed 11 minutes earlier", PromptFrom::Queued, -660 * S, false},
      {"typed, 9 minutes earlier", PromptFrom::Typed, -540 * S, false},
      {"sent by a program with input", PromptFrom::Program, 0, false},
      {"unknown origin", static_cast<PromptFrom>(9), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline tl;
    tl.act(T0 + c.input_at);
    tl.line(T0, sign(Sign::Prompt, c.from));
    EXPECT_EQ(tl.at(T0 + S), c.active ? Seen::Working : Seen::Nothing);
  }
}

TEST(MoveJudge, RemotePromptWorksWithoutInputAndIsRemote) {
  Timeline tl;
  tl.line(T0, sign(Sign::Prompt, PromptFrom::Remote));
  const MoveWork w = tl.judge.work(T0 + S, true, false);
  EXPECT_TRUE(w.any_working);
  EXPECT_EQ(w.working, 1u);
  EXPECT_TRUE(w.remote);

  // The next prompt, typed here, is no longer remote.
  tl.act(T0 + 20 * S);
  tl.line(T0 + 20 * S, sign(Sign::Prompt, PromptFrom::Typed));
  EXPECT_FALSE(tl.judge.work(T0 + 21 * S, true, false).remote);
}

TEST(MoveJudge, ToolCallThenSilence) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 5 * S, sign(Sign::ToolCall));
  const std::int64_t call = T0 + 5 * S;
  EXPECT_EQ(tl.at(call + 30 * S), Seen::Working);
  EXPECT_EQ(tl.at(call + 31 * S), Seen::Waiting);
  EXPECT_EQ(tl.at(call + 31 * S, true, /*child=*/true), Seen::Working);
  EXPECT_EQ(tl.at(call + 600 * S), Seen::Waiting);
  EXPECT_EQ(tl.at(call + 601 * S), Seen::Nothing);
  // A program that is not running never works, and a waiting tool is
  // nothing then.
  EXPECT_EQ(tl.at(call + 1 * S, false), Seen::Nothing);
}

TEST(MoveJudge, EndOfTurnIsStoppedForTenMinutes) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 60 * S, sign(Sign::Reply, ReplyEnd::EndsTurn));
  EXPECT_EQ(tl.at(T0 + 61 * S), Seen::Stopped);
  EXPECT_EQ(tl.at(T0 + 660 * S), Seen::Stopped);
  EXPECT_EQ(tl.at(T0 + 661 * S), Seen::Nothing);
  EXPECT_EQ(tl.at(T0 + 61 * S, false), Seen::Stopped);
}

TEST(MoveJudge, BusyWorksForTenMinutesOnlyWhileRunning) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 10 * S, sign(Sign::Thinking));
  EXPECT_EQ(tl.at(T0 + 610 * S), Seen::Working);
  EXPECT_EQ(tl.at(T0 + 611 * S), Seen::Nothing);
  EXPECT_EQ(tl.at(T0 + 20 * S, false), Seen::Nothing);
}

TEST(MoveJudge, ReplyThatGoesOnWorksForThirtySeconds) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 10 * S, sign(Sign::Reply, ReplyEnd::GoesOn));
  EXPECT_EQ(tl.at(T0 + 40 * S), Seen::Working);
  EXPECT_EQ(tl.at(T0 + 41 * S), Seen::Stopped);
  EXPECT_EQ(tl.at(T0 + 20 * S, false), Seen::Stopped);
}

TEST(MoveJudge, WorkWithoutPromptNeverActivates) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 10 * S, sign(Sign::Interrupted));
  // The agent carries on by itself: the session is no longer the person's.
  tl.line(T0 + 20 * S, sign(Sign::ToolCall));
  EXPECT_EQ(tl.at(T0 + 21 * S), Seen::Nothing);
  tl.line(T0 + 30 * S, sign(Sign::Thinking));
  EXPECT_EQ(tl.at(T0 + 31 * S), Seen::Nothing);
  // Output and a reply that goes on are ignored while idle.
  Timeline idle;
  idle.line(T0, sign(Sign::Output));
  idle.line(T0, sign(Sign::Reply, ReplyEnd::GoesOn));
  EXPECT_EQ(idle.judge.sessions().at("s").state, Move::Idle);
}

TEST(MoveJudge, AsideKeepsSessionButNotItsMoves) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 5 * S, sign(Sign::ToolCall));
  tl.line(T0 + 1000 * S, sign(Sign::Aside));
  EXPECT_EQ(tl.judge.sessions().at("s").last_move_ms, T0 + 5 * S);
  // 30 minutes after the tool call the session is still known thanks to
  // the aside, though it counts as nothing any more.
  EXPECT_EQ(tl.at(T0 + 1805 * S), Seen::Nothing);
  EXPECT_EQ(tl.judge.sessions().size(), 1u);
  // A line without a sign refreshes a turn that is on.
  tl.line(T0 + 1810 * S, sign(std::nullopt));
  EXPECT_EQ(tl.judge.sessions().at("s").last_move_ms, T0 + 1810 * S);
}

TEST(MoveJudge, SilentSessionIsForgottenAfterThirtyMinutesEvenWhenBusy) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.at(T0 + 1799 * S);
  EXPECT_EQ(tl.judge.sessions().size(), 1u);
  tl.at(T0 + 1800 * S);
  EXPECT_TRUE(tl.judge.sessions().empty());
}

TEST(MoveJudge, SubAgentToolCallKeepsRepliedSessionWorkingWhileFresh) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + 10 * S, sign(Sign::ToolCall));  // the main turn calls the sub-agent
  tl.line(T0 + 20 * S, sign(Sign::ToolCall), "/p/subagents/a.jsonl");
  tl.line(T0 + 20 * S, sign(Sign::Reply, ReplyEnd::GoesOn));  // Replied clears sub-moves
  tl.line(T0 + 25 * S, sign(Sign::ToolCall), "/p/subagents/a.jsonl");
  EXPECT_EQ(tl.at(T0 + 55 * S), Seen::Working);
  EXPECT_EQ(tl.at(T0 + 56 * S), Seen::Stopped);
  EXPECT_EQ(tl.at(T0 + 56 * S, true, /*child=*/true), Seen::Working);
  // A sub-agent's finished turn does not count.
  tl.line(T0 + 60 * S, sign(Sign::Reply, ReplyEnd::EndsTurn), "/p/subagents/a.jsonl");
  EXPECT_EQ(tl.at(T0 + 90 * S, true, true), Seen::Working);
  EXPECT_EQ(tl.at(T0 + 91 * S, true, true), Seen::Stopped);
}

TEST(MoveJudge, SideLinesNeverChangeTheMainState) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt));
  tl.line(T0 + S, sign(Sign::Reply, ReplyEnd::EndsTurn), "side");
  tl.line(T0 + 2 * S, sign(Sign::Interrupted), "side");
  const auto& s = tl.judge.sessions().at("s");
  EXPECT_EQ(s.state, Move::Busy);
  EXPECT_EQ(s.sub_moves.at("side"), (moves::SubMove{Move::Idle, T0 + 2 * S}));
  EXPECT_EQ(s.last_move_ms, T0 + 2 * S);
}

TEST(MoveJudge, LineTimesAfterNowAreNow) {
  MoveJudge judge;
  std::deque<std::int64_t> actions{T0};
  LineFacts f = sign(Sign::Prompt);
  f.time = T0 + 3600 * S;
  judge.on_line("s", std::nullopt, f, T0, actions);
  EXPECT_EQ(judge.sessions().at("s").last_seen_ms, T0);
  EXPECT_TRUE(judge.work(T0, true, false).any_working);

  // Extreme times neither overflow nor count.
  f.time = std::numeric_limits<std::int64_t>::min();
  judge.on_line("old", std::nullopt, f, T0, actions);
  EXPECT_EQ(judge.work(T0, true, false).working, 1u);
  EXPECT_FALSE(judge.sessions().contains("old"));
}

TEST(MoveJudge, CountsWorkingSessions) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt), std::nullopt, "a");
  tl.line(T0, sign(Sign::Prompt), std::nullopt, "b");
  tl.line(T0, sign(Sign::Prompt), std::nullopt, "c");
  tl.line(T0 + S, sign(Sign::Reply, ReplyEnd::EndsTurn), std::nullopt, "c");
  const MoveWork w = tl.judge.work(T0 + 2 * S, true, false);
  EXPECT_EQ(w.working, 2u);
  EXPECT_TRUE(w.stopped);
}

// Lines of one session after another's, a session forgotten and then heard
// of again, and a copy of the judge: each line lands on its own session.
TEST(MoveJudge, EachLineLandsOnItsSession) {
  Timeline tl;
  tl.act(T0);
  tl.line(T0, sign(Sign::Prompt), std::nullopt, "a");
  tl.line(T0 + S, sign(Sign::Prompt), std::nullopt, "b");
  tl.line(T0 + 2 * S, sign(Sign::ToolCall), std::nullopt, "a");
  tl.line(T0 + 3 * S, sign(Sign::Reply, ReplyEnd::GoesOn), std::nullopt, "a");
  EXPECT_EQ(tl.judge.sessions().at("a").state, Move::Replied);
  EXPECT_TRUE(tl.judge.sessions().at("a").active);
  EXPECT_EQ(tl.judge.sessions().at("a").last_seen_ms, T0 + 3 * S);
  EXPECT_EQ(tl.judge.sessions().at("b").state, Move::Busy);
  EXPECT_EQ(tl.judge.sessions().at("b").last_seen_ms, T0 + S);

  // "b" goes on while "a" falls silent and is forgotten; a line of "a" then
  // starts it anew.
  tl.line(T0 + 1000 * S, sign(Sign::ToolCall), std::nullopt, "b");
  tl.at(T0 + 1803 * S);
  EXPECT_FALSE(tl.judge.sessions().contains("a"));
  EXPECT_TRUE(tl.judge.sessions().contains("b"));
  tl.line(T0 + 1804 * S, sign(Sign::ToolCall), std::nullopt, "a");
  EXPECT_EQ(tl.judge.sessions().at("a").state, Move::Tool);
  EXPECT_FALSE(tl.judge.sessions().at("a").active);
  EXPECT_EQ(tl.judge.sessions().at("a").last_seen_ms, T0 + 1804 * S);

  // A copy keeps its own sessions.
  MoveJudge copy = tl.judge;
  LineFacts f = sign(Sign::Prompt);
  f.time = T0 + 1805 * S;
  copy.on_line("a", std::nullopt, f, T0 + 1805 * S, tl.actions);
  EXPECT_EQ(copy.sessions().at("a").last_seen_ms, T0 + 1805 * S);
  EXPECT_EQ(tl.judge.sessions().at("a").last_seen_ms, T0 + 1804 * S);
}

TEST(MoveText, RoundTrips) {
  for (Move m : {Move::Busy, Move::Tool, Move::Replied, Move::Idle}) EXPECT_EQ(move_from_text(to_text(m)), m);
  EXPECT_EQ(to_text(Move::Replied), "replied");
  EXPECT_EQ(move_from_text("Busy"), std::nullopt);
}

}  // namespace
}  // namespace tracker_core::agent_logs
