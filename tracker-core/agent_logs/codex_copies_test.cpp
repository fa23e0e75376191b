// Where a Codex child's copy of its parent's history ends, shape by shape,
// and what else may happen to a child: a model that answers at once or works
// on at a model's pace, moments in whole seconds, a clock stepped back or
// going back and forth, a writer that stalls inside the copy, a fork days
// after its parent, a resumed fork, a fork of a fork, a fork from an earlier
// turn, and the child's own word on where its lines start. Each read from
// byte 0 with and without the parent's file, beside a parent too big to
// compare with, and followed live by the watcher.
#include "tracker-core/agent_logs/codex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tracker-core/agent_logs/testing/codex_rollouts.h"
#include "tracker-core/agent_logs/testing/log_home.h"
#include "tracker-core/agent_logs/testing/print.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

namespace tracker_core::agent_logs::codex {
namespace {

using agent_logs::testing::replay;
using namespace fixtures;

// A parent typed by the person: one finished turn, then a second that calls
// a tool to make the child and still waits on it when the child's file
// appears. The child copies the parent's history as it stood (a sub-agent's
// copy leaves out the model's items, as Codex does), then runs two turns of
// its own on another model, its totals going on from the parent's. The
// parent's turn ends later.

enum class Child : std::uint8_t { Fork, SubAgent };
enum class Usages : std::uint8_t { TotalAndLast, TotalOnly };
enum class Stamps : std::uint8_t {
  Burst,      // restamped in one burst right after the child's first line
  LateBurst,  // the same, beginning 600 ms after it
  Kept,       // the parent's own moments, older than the child's first line
};
enum class OwnStart : std::uint8_t {
  AfterPause,  // the child's first turn comes 20 s after the copy
  AtOnce,      // 1 ms after the copy, as a sub-agent's or an exec fork's does
};
// What else happens to the rollout.
enum class Twist : std::uint8_t {
  None,
  AnswerAt0,     // the own first turn answered in the prompt's millisecond,
  AnswerAt25,    // 25 ms
  AnswerAt49,    // or 49 ms after it
  WholeSeconds,  // every moment written in whole seconds
  ClockBack,     // the child's clock stepped back 700 ms after its first line
  ClockBackFar,  // or 2 minutes, to before the parent's last line
  StallInCopy,   // the copy's writer paused 5 s halfway through it
  DaysLater,     // the fork made three days after its parent's last line
  Resumed,       // its own "session_meta" again two hours later, one more turn
  SameModel,     // its own turns on the parent's model, as a fork's usually are
  ModelPace,     // the own first turn makes three tool calls, its lines less
                 // than a second apart, 2.1 s in all
  ClockBackHour,    // the child's clock stepped back an hour after the copy
  ClockBackBefore,  // stepped back 60 s before the copy, the own turn 2 s after it
  LongCopyStall,    // 300 copied turns, the writer pausing 1.2 s inside the middle one
  Jitter,           // the copy's moments going 800 ms back and forth
  ParentClockBack,  // the parent's clock stepped back 10 minutes inside its turn
  LaterAtModelPace,  // made days later, the own first turn as ModelPace's
};

struct Shape {
  Child child;
  bool parent_meta;  // the parent's "session_meta" heads the copy
  Usages usages;
  Stamps stamps;
  OwnStart own;
  Twist twist = Twist::None;
};

std::string name_of(const Shape& s) {
  static const char* const TWISTS[] = {"",
                                       ", answered in 0 ms",
                                       ", answered in 25 ms",
                                       ", answered in 49 ms",
                                       ", whole seconds",
                                       ", clock stepped back",
                                       ", clock stepped far back",
                                       ", stall in the copy",
                                       ", days later",
                                       ", resumed",
                                       ", same model",
                                       ", three tool calls at a model's pace",
                                       ", clock stepped back an hour after the copy",
                                       ", clock stepped back before the copy",
                                       ", a long copy stalling in the middle",
                                       ", the copy's moments back and forth",
                                       ", the parent's clock stepped back",
                                       ", days later, three tool calls at a model's pace"};
  std::string n = s.child == Child::Fork ? "fork" : "sub-agent";
  n += s.parent_meta ? ", parent's session_meta" : ", no parent session_meta";
  n += s.usages == Usages::TotalAndLast ? ", last usage" : ", totals only";
  n += s.stamps == Stamps::Burst ? ", burst" : s.stamps == Stamps::LateBurst ? ", late burst" : ", kept moments";
  n += s.own == OwnStart::AfterPause ? ", own turn after a pause" : ", own turn at once";
  return n + TWISTS[static_cast<int>(s.twist)];
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (Child child : {Child::Fork, Child::SubAgent})
    for (bool meta : {true, false})
      for (Usages usages : {Usages::TotalAndLast, Usages::TotalOnly}) {
        for (Stamps stamps : {Stamps::Burst, Stamps::LateBurst, Stamps::Kept})
          for (OwnStart own : {OwnStart::AfterPause, OwnStart::AtOnce}) out.push_back({child, meta, usages, stamps, own});
        // The twists on a copy written anew with the own turn at once, the
        // shape least told apart by time; totals alone matter only where the
        // totals go on from another base.
        for (Twist twist : {Twist::AnswerAt0, Twist::AnswerAt25, Twist::AnswerAt49, Twist::WholeSeconds,
                            Twist::ClockBack, Twist::ClockBackFar, Twist::StallInCopy, Twist::DaysLater,
                            Twist::Resumed, Twist::SameModel, Twist::ModelPace, Twist::ClockBackHour,
                            Twist::ClockBackBefore, Twist::LongCopyStall, Twist::Jitter, Twist::LaterAtModelPace})
          if (usages == Usages::TotalAndLast || twist == Twist::DaysLater || twist == Twist::Resumed)
            out.push_back({child, meta, usages, Stamps::Burst, OwnStart::AtOnce, twist});
        // Stepped-back clocks with a copy that kept its parent's moments.
        if (usages == Usages::TotalAndLast)
          for (Twist twist : {Twist::ClockBack, Twist::ClockBackFar, Twist::ParentClockBack})
            out.push_back({child, meta, usages, Stamps::Kept, OwnStart::AtOnce, twist});
      }
  return out;
}

// A fork made days after its parent's last line copies the parent's
// finished turn.
bool days_later(const Shape& s) { return s.twist == Twist::DaysLater || s.twist == Twist::LaterAtModelPace; }

// Whether the child's own first turn counts without the parent's file. The
// child was made by its parent's call, so its copy ends inside the parent's
// turn that made it, still open: a turn opened there is the child's own,
// however soon and however stamped. A fork made days later copies the
// parent's finished turn; only the moments then tell: an own turn that
// follows a copy written anew at once and is answered within the second is
// taken as copied, one that takes a second or more counts. Later turns
// always count.
bool first_alone(const Shape& s) {
  if (!days_later(s)) return true;
  return s.own == OwnStart::AfterPause || s.twist == Twist::LaterAtModelPace;
}

// A writer stalling inside a copied turn looks like a model taking its time:
// without the parent's file, that turn is taken for the child's own.
bool stalls(const Shape& s) { return s.twist == Twist::StallInCopy || s.twist == Twist::LongCopyStall; }

constexpr std::int64_t MADE = B0 + 3 * MIN + 40 * S;   // the child's first line
constexpr std::int64_t PARENT_ENDS = MADE + 13 * MIN;  // the parent's turn ends
const CodexTokens P1 = {1000, 200, 0, 100, 30};
const CodexTokens P2 = {3000, 2500, 0, 300, 80};
const CodexTokens P3 = {3500, 3000, 0, 120, 10};
const CodexTokens C1 = {4000, 3500, 0, 150, 40};
const CodexTokens C2 = {4500, 4100, 0, 70, 0};
const CodexTokens C3 = {5000, 4600, 0, 60, 10};

std::string token_count(const CodexTokens& total, const CodexTokens& last, Usages usages) {
  std::string info = R"({"total_token_usage":)" + tokens_json(total);
  if (usages == Usages::TotalAndLast) info += R"(,"last_token_usage":)" + tokens_json(last);
  return R"("type":"event_msg","payload":{"type":"token_count","info":)" + info + "}}}";
}

const std::string REASONING = R"("type":"response_item","payload":{"type":"reasoning","summary":[]}})";
const std::string REPLY = R"("type":"event_msg","payload":{"type":"agent_message","message":"done"}})";
const std::string TURN_ENDS = R"("type":"event_msg","payload":{"type":"task_complete"}})";

std::string turn_context(std::string_view model) {
  return R"("type":"turn_context","payload":{"cwd":"/work","approval_policy":"on-request","model":")" +
         std::string(model) + R"(","summary":"auto"}})";
}
std::string prompt(std::string_view text) {
  return R"("type":"event_msg","payload":{"type":"user_message","message":")" + std::string(text) + R"(","kind":"plain"}})";
}

constexpr std::int64_t FILLER_TURNS = 300;
const CodexTokens F = {100, 40, 0, 10, 2};
std::int64_t fillers(const Shape& s) { return s.twist == Twist::LongCopyStall ? FILLER_TURNS : 0; }
// The parent's total before its first typed turn: what its many quick turns
// used, for a long copy.
CodexTokens base_total(const Shape& s) {
  CodexTokens total;
  for (std::int64_t i = 0; i < fillers(s); ++i) total = plus(total, F);
  return total;
}
// The parent's clock steps back inside its second turn and stays there.
std::int64_t parent_back(const Shape& s) { return s.twist == Twist::ParentClockBack ? 10 * MIN : 0; }

// The parent's lines up to the call that makes the child.
Lines parent_history(const Shape& s) {
  const std::int64_t t1 = B0 + 1 * MIN;
  const std::int64_t t2 = B0 + 3 * MIN;
  const CodexTokens base = base_total(s);
  Lines lines{
      {B0, R"("type":"session_meta","payload":{"id":"p-1","timestamp":"2025-06-01T10:00:00.000Z","cwd":"/work","originator":"codex_cli_rs","cli_version":"0.46.0","source":"cli"}})"}};
  CodexTokens total;
  for (std::int64_t i = 0; i < fillers(s); ++i) {
    const std::int64_t at = B0 + 100 * MS + i * 100 * MS;
    total = plus(total, F);
    lines.push_back({at, turn_context("gpt-parent")});
    lines.push_back({at + 1 * MS, prompt("next")});
    lines.push_back({at + 2 * MS, token_count(total, F, s.usages)});
    lines.push_back({at + 3 * MS, TURN_ENDS});
  }
  const std::int64_t back = parent_back(s);
  const Lines typed{
      {t1, turn_context("gpt-parent")},
      {t1 + 1 * MS, prompt("fix the build")},
      {t1 + 60 * MS, REASONING},
      {t1 + 90 * MS, REPLY},
      {t1 + 90 * MS, token_count(plus(base, P1), P1, s.usages)},
      {t1 + 91 * MS, TURN_ENDS},
      {t2, turn_context("gpt-parent")},
      {t2 + 1 * MS, prompt("split the work")},
      {t2 + 60 * MS - back, REASONING},
      {t2 + 90 * MS - back, token_count(plus(base, plus(P1, P2)), P2, s.usages)},
      {t2 + 91 * MS - back, R"("type":"response_item","payload":{"type":"function_call","name":"spawn_agent","arguments":"{}","call_id":"call-1"}})"},
  };
  for (const auto& line : typed) lines.push_back(line);
  return lines;
}

Lines parent_rest(const Shape& s) {
  const CodexTokens total = plus(base_total(s), plus(plus(P1, P2), P3));
  const std::int64_t end = PARENT_ENDS - parent_back(s);
  return {
      {end, R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call-1","output":"ok"}})"},
      {end + 90 * MS, REPLY},
      {end + 90 * MS, token_count(total, P3, s.usages)},
      {end + 91 * MS, TURN_ENDS},
  };
}

// What the parent's own file counts: with totals only, its first total is
// the base it counts from.
std::vector<TokenSum> parent_counts(const Shape& s) {
  std::vector<TokenSum> sums;
  for (std::int64_t i = 0; i < fillers(s); ++i) add_turn(sums, {B0 + 100 * MS + i * 100 * MS + 2 * MS, "gpt-parent", F});
  if (s.usages == Usages::TotalAndLast) add_turn(sums, {B0 + 1 * MIN + 90 * MS, "gpt-parent", P1});
  add_turn(sums, {B0 + 3 * MIN + 90 * MS - parent_back(s), "gpt-parent", P2});
  add_turn(sums, {PARENT_ENDS + 90 * MS - parent_back(s), "gpt-parent", P3});
  return sums;
}

struct ChildRollout {
  Lines lines;
  std::size_t copied = 0;    // the copy's lines, after the first
  std::size_t prompted = 0;  // lines once the own first turn is under way
  // Without the parent's file, where only its moments tell it: the line
  // that tells the own first turn, which gives its prompt then.
  std::optional<std::size_t> told_late;
  std::int64_t made = 0;     // the moment of its first line
  std::vector<Turn> own;     // at the moment of each answer
  // The copied turn a writer's stall made look like the child's own, at the
  // moment of the line after the stall.
  std::optional<Turn> stalled;
};

// The parent's file as the child copies it: as it stood, or whole for a fork
// made days later.
Lines parent_file(const Shape& shape) {
  Lines lines = parent_history(shape);
  if (days_later(shape))
    for (auto& line : parent_rest(shape)) lines.push_back(std::move(line));
  return lines;
}

std::int64_t answer_ms(Twist twist) {
  switch (twist) {
    case Twist::AnswerAt0: return 0;
    case Twist::AnswerAt25: return 25;
    case Twist::AnswerAt49: return 49;
    case Twist::ModelPace:
    case Twist::LaterAtModelPace: return 2100;
    default: return 399;
  }
}

// The tool calls of a turn at a model's pace, from its prompt: none a second
// after the line before.
const std::pair<std::int64_t, std::string> TOOL_CALLS[] = {
    {500, R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"own-1"}})"},
    {800, R"("type":"response_item","payload":{"type":"function_call_output","call_id":"own-1","output":"ok"}})"},
    {1100, R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"own-2"}})"},
    {1400, R"("type":"response_item","payload":{"type":"function_call_output","call_id":"own-2","output":"ok"}})"},
    {1600, R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"own-3"}})"},
    {1900, R"("type":"response_item","payload":{"type":"function_call_output","call_id":"own-3","output":"ok"}})"},
};

ChildRollout child_rollout(const Shape& shape) {
  ChildRollout out;
  out.made = days_later(shape) ? PARENT_ENDS + 3 * 24 * 60 * MIN : MADE;
  std::string meta = R"("type":"session_meta","payload":{"id":"c-1","timestamp":")" + iso_utc(out.made) +
                     R"(","cwd":"/work","originator":"codex_cli_rs","cli_version":"0.46.0",)";
  meta += shape.child == Child::Fork
              ? R"("forked_from_id":"p-1","source":"cli"}})"
              : R"("source":{"subagent":{"thread_spawn":{"parent_thread_id":"p-1","depth":1}}}}})";
  out.lines.push_back({out.made, meta});
  std::int64_t copy_end = out.made;
  std::int64_t next = out.made + (shape.stamps == Stamps::LateBurst ? 600 * MS : 1 * MS);
  const Lines copy = parent_file(shape);
  // Where the writer stalls: before the middle line of the copy (the end of
  // the parent's first turn), or before the answer of the middle one of many.
  const std::size_t stall_at = shape.twist == Twist::StallInCopy     ? copy.size() / 2
                               : shape.twist == Twist::LongCopyStall ? std::size_t(1 + FILLER_TURNS / 2 * 4 + 2)
                                                                     : SIZE_MAX;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const auto& [at, body] = copy[i];
    if (!shape.parent_meta && body.starts_with(R"("type":"session_meta")")) continue;
    if (shape.child == Child::SubAgent && body.starts_with(R"("type":"response_item")")) continue;
    if (i == stall_at) next += shape.twist == Twist::StallInCopy ? 5 * S : 1200 * MS;
    if (shape.stamps == Stamps::Kept) {
      out.lines.push_back({at, body});
    } else {
      const std::int64_t jitter = shape.twist == Twist::Jitter && i % 2 == 1 ? 800 * MS : 0;
      out.lines.push_back({next - jitter, body});
      copy_end = next++;
    }
    // The stalled turn goes as the child's with the line after the stall.
    if (i == stall_at)
      out.stalled = shape.twist == Twist::StallInCopy ? Turn{out.lines.back().first, "gpt-parent", P1}
                                                      : Turn{out.lines.back().first, "gpt-parent", F};
  }
  out.copied = out.lines.size() - 1;

  const std::string model = shape.twist == Twist::SameModel ? "gpt-parent" : "gpt-child";
  const std::int64_t first = shape.own == OwnStart::AfterPause       ? copy_end + 20 * S
                             : shape.twist == Twist::ClockBackBefore ? copy_end + 2 * S
                                                                     : copy_end + 1 * MS;
  CodexTokens total = plus(base_total(shape), days_later(shape) ? plus(plus(P1, P2), P3) : plus(P1, P2));
  std::vector<std::pair<std::int64_t, CodexTokens>> turns{{first, C1}, {first + 12 * MIN, C2}};
  if (shape.twist == Twist::Resumed) turns.push_back({first + 12 * MIN + 2 * 60 * MIN, C3});
  for (const auto& [start, usage] : turns) {
    const std::int64_t answer = out.own.empty() ? answer_ms(shape.twist) : 399;
    if (out.own.size() == 2) out.lines.push_back({start - 1 * S, meta});
    total = plus(total, usage);
    out.lines.push_back({start, turn_context(model)});
    out.lines.push_back({start + 1 * MS, prompt("check the tests")});
    if (out.own.empty()) out.prompted = out.lines.size();
    out.lines.push_back({start + 1 * MS + std::min<std::int64_t>(answer * 3 / 4, 300), REASONING});
    if (answer > 1 * S)
      for (const auto& [after, body] : TOOL_CALLS) {
        // A second into the turn: no copied turn takes so long.
        if (out.own.empty() && days_later(shape) && !out.told_late && after + 1 * MS >= 1 * S)
          out.told_late = out.lines.size();
        out.lines.push_back({start + 1 * MS + after, body});
      }
    out.lines.push_back({start + 1 * MS + answer, token_count(total, usage, shape.usages)});
    out.lines.push_back({start + 1 * MS + answer, REPLY});
    out.lines.push_back({start + 2 * MS + answer, TURN_ENDS});
    out.own.push_back({start + 1 * MS + answer, model, usage});
  }

  // The clock the moments are written by: stepped back after the child's
  // first line (on the copy written anew and its own lines), or after the
  // copy (on its own lines only).
  const std::int64_t back = shape.twist == Twist::ClockBack         ? 700 * MS
                            : shape.twist == Twist::ClockBackFar    ? 2 * MIN
                            : shape.twist == Twist::ClockBackBefore ? 60 * S
                            : shape.twist == Twist::ClockBackHour   ? 60 * MIN
                                                                    : 0;
  for (std::size_t i = 1; i < out.lines.size(); ++i) {
    const bool restamped = (shape.stamps != Stamps::Kept && shape.twist != Twist::ClockBackHour) || i > out.copied;
    if (restamped) out.lines[i].first -= back;
  }
  for (Turn& t : out.own) t.at -= back;
  if (out.stalled && shape.twist != Twist::ClockBackHour) out.stalled->at -= back;
  if (shape.twist == Twist::WholeSeconds) {
    const auto whole = [](std::int64_t at) { return at - at % S; };
    for (auto& line : out.lines) line.first = whole(line.first);
    for (Turn& t : out.own) t.at = whole(t.at);
  }
  return out;
}

// The parent's and the child's files followed live by the watcher: the
// parent's history, then the child's file as it first appears (its copy),
// its own first turn under way, and the rest. Returns what was counted.
std::vector<TokenSum> follow_live(const Shape& shape, const ChildRollout& child, bool with_parent) {
  const std::string parent_path = ".codex/sessions/2025/06/01/rollout-2025-06-01T10-00-00-p-1.jsonl";
  const std::string child_path = ".codex/sessions/2025/06/01/rollout-2025-06-01T10-03-40-c-1.jsonl";
  const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
  testing::LogHome home;
  home.make_folder(".codex/sessions");
  const auto latest = [](const Lines& lines) {
    std::int64_t at = lines.front().first;
    for (const auto& line : lines) at = std::max(at, line.first);
    return at;
  };
  // Watching starts before the earliest line (a clock stepped back an hour
  // stamps the child's before its parent's).
  std::int64_t now = B0;
  for (const auto& line : child.lines) now = std::min(now, line.first);
  now -= 1 * MIN;
  AgentLogs logs;
  logs.start(home.path(), testing::LogHome::no_env, now);
  // Each step reads at the next listing, with the person's last input.
  auto step = [&](std::int64_t at, std::int64_t input) {
    now = std::max(at, now + 10 * S);
    logs.read(now, 0, true, input, running);
  };

  if (with_parent) {
    home.append(parent_path, text_of(parent_file(shape)));
    const std::int64_t last = latest(parent_file(shape));
    step(last + 10 * S, last - 1 * S);
  }
  // The person asked for the child just before it was made.
  const LogVerdict before = logs.verdict(child.made + 10 * S, running);
  home.append(child_path, text_of(child.lines, 0, 1 + child.copied));
  step(child.made + 10 * S, child.made - 2 * S);
  // (Alone, a stall inside a copied turn makes it read as the child's own.)
  if (with_parent || !stalls(shape)) {
    EXPECT_EQ(logs.verdict(now, running).working, before.working) << "the copy is no progress";
  }

  // The child's first prompt, typed by the person (or sent by the parent
  // the person asked).
  const std::int64_t typed = child.lines[1 + child.copied].first;
  const std::size_t under_way = !with_parent && child.told_late ? *child.told_late + 1 : child.prompted;
  home.append(child_path, text_of(child.lines, 1 + child.copied, under_way));
  step(typed + 1 * S, typed - 1 * S);
  // (A clock stepped back a minute or more stamps the prompt before these
  // steps' moments, which go on forward: no moment to ask the verdict at.)
  const std::vector<std::string> working = logs.verdict(now, running).working;
  if (shape.twist != Twist::ClockBackFar && shape.twist != Twist::ClockBackBefore &&
      shape.twist != Twist::ClockBackHour) {
    if (with_parent || first_alone(shape))
      EXPECT_EQ(working, std::vector<std::string>{"codex"}) << "the child's own turn";
    else
      EXPECT_EQ(working, before.working) << "the own turn at once, taken as copied";
  }

  home.append(child_path, text_of(child.lines, under_way));
  if (with_parent && !days_later(shape)) home.append(parent_path, text_of(parent_rest(shape)));
  step(std::max(PARENT_ENDS, child.lines.back().first) + 1 * MIN, PARENT_ENDS);
  EXPECT_FALSE(logs.unreadable(LogFormat::Codex));
  return logs.take_tokens();
}

// What the child alone counts: its own turns but, where first_alone says
// so, the first; and a copied turn a stall made look like its own, on the
// copied session's totals.
std::vector<TokenSum> counted_alone(const Shape& shape, const ChildRollout& child) {
  std::vector<TokenSum> sums;
  for (std::size_t i = 0; i < child.own.size(); ++i)
    if (i > 0 || first_alone(shape)) add_turn(sums, child.own[i]);
  if (child.stalled) add_turn(sums, *child.stalled);
  return sums;
}

// Beside a parent too big to compare with, the child reads its copy as it
// does alone, and the parent's file counts its own turns: a copied turn the
// child took for its own goes on the same totals and counts once.
std::vector<TokenSum> counted_beside_big_parent(const Shape& shape, const ChildRollout& child) {
  std::vector<TokenSum> sums = parent_counts(shape);
  for (std::size_t i = 0; i < child.own.size(); ++i)
    if (i > 0 || first_alone(shape)) add_turn(sums, child.own[i]);
  return sums;
}

TEST(CodexCopies, EveryShapeCountsTheChildsOwnTurnsOnceAndItsCopyIsNoProgress) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(name_of(shape));
    const ChildRollout child = child_rollout(shape);
    const std::string child_text = text_of(child.lines);
    const std::string parent_text = text_of(parent_history(shape)) + text_of(parent_rest(shape));
    std::vector<TokenSum> all = parent_counts(shape);
    for (const Turn& t : child.own) add_turn(all, t);

    // Read from byte 0, with and without the parent's file, and beside one
    // too big to compare with.
    EXPECT_EQ(counted({child_text}), counted_alone(shape, child)) << "the child alone";
    EXPECT_EQ(counted({parent_text, child_text}), all) << "the parent first";
    EXPECT_EQ(counted({child_text, parent_text}), all) << "the child first";
    EXPECT_EQ(counted({parent_text, child_text}, parent_text.size() - 1), counted_beside_big_parent(shape, child))
        << "the parent too big";
    // Followed as the files grow.
    EXPECT_EQ(follow_live(shape, child, false), counted_alone(shape, child)) << "the child alone, live";
    EXPECT_EQ(follow_live(shape, child, true), all) << "with the parent, live";

    // No copied line gives a sign or a usage; the own first turn's lines
    // give theirs and name the child's model, with the parent's file and,
    // where the first turn counts alone, without it.
    const std::size_t own_first = 1 + child.copied;
    const std::size_t answered = own_first + 3 + (answer_ms(shape.twist) > 1 * S ? std::size(TOOL_CALLS) : 0);
    const Rollouts files{text_of(parent_file(shape)), child_text};
    for (const bool with_parent : {true, false}) {
      if (!with_parent && !first_alone(shape)) continue;
      SCOPED_TRACE(with_parent ? "with the parent's file" : "alone");
      Session s = with_parent ? files.reader() : Session{};
      const auto facts = replay(s, child_text);
      if (with_parent || !child.stalled)
        for (std::size_t i = 1; i <= child.copied; ++i) {
          ASSERT_TRUE(facts[i]) << i;
          EXPECT_EQ(facts[i]->sign, std::nullopt) << i;
          EXPECT_TRUE(facts[i]->usages.empty()) << i;
        }
      EXPECT_EQ(facts[own_first]->model, child.own[0].model);
      if (with_parent || !child.told_late) {
        EXPECT_EQ(facts[own_first + 1]->sign, Sign::Prompt);
        EXPECT_EQ(facts[own_first + 2]->sign, Sign::Thinking);
      } else {
        EXPECT_EQ(facts[own_first + 1]->sign, std::nullopt) << "held till its turn is told";
        EXPECT_EQ(facts[*child.told_late]->sign, Sign::Prompt) << "the held prompt";
      }
      EXPECT_EQ(facts[answered]->usages.size(), 1u);
    }
  }
}

// A fork of a fork: the grandchild copies its parent's whole rollout, the
// grandparent's copy in it included, runs a turn of its own at once and a
// second when the person types.
TEST(CodexCopies, AForkOfAForkCountsEachTurnOnce) {
  const Shape shape{Child::Fork, true, Usages::TotalAndLast, Stamps::Burst, OwnStart::AtOnce};
  const ChildRollout child = child_rollout(shape);
  const std::int64_t made = child.lines.back().first + 1 * MIN;
  Lines grandchild{{made, R"("type":"session_meta","payload":{"id":"g-1","forked_from_id":"c-1","source":"cli"}})"}};
  std::int64_t next = made;
  for (const auto& [at, body] : child.lines) grandchild.push_back({++next, body});
  const CodexTokens G1 = {9000, 8800, 0, 40, 5};
  const CodexTokens G2 = {9500, 9100, 0, 20, 0};
  const CodexTokens total = plus(plus(plus(P1, P2), plus(C1, C2)), G1);
  grandchild.push_back({next + 1 * MS, turn_context("gpt-grandchild")});
  grandchild.push_back({next + 2 * MS, prompt("and the docs")});
  grandchild.push_back({next + 12 * MS, token_count(total, G1, Usages::TotalAndLast)});
  const Turn own{next + 12 * MS, "gpt-grandchild", G1};
  grandchild.push_back({next + 8 * S, turn_context("gpt-grandchild")});
  grandchild.push_back({next + 8 * S + 1 * MS, prompt("and the changelog")});
  grandchild.push_back({next + 11 * S, token_count(plus(total, G2), G2, Usages::TotalAndLast)});
  const Turn typed{next + 11 * S, "gpt-grandchild", G2};

  const std::string parent_text = text_of(parent_history(shape)) + text_of(parent_rest(shape));
  const std::string child_text = text_of(child.lines);
  const std::string grandchild_text = text_of(grandchild);
  std::vector<TokenSum> all = parent_counts(shape);
  for (const Turn& t : child.own) add_turn(all, t);
  add_turn(all, own);
  add_turn(all, typed);

  EXPECT_EQ(counted({parent_text, child_text, grandchild_text}), all);
  EXPECT_EQ(counted({grandchild_text, child_text, parent_text}), all);
  // Without the grandparent's file the child's copy ends where the child's
  // own turn opens inside the grandparent's open turn; the grandchild's copy
  // is told from the child's file.
  std::vector<TokenSum> without_grandparent;
  add_turn(without_grandparent, child.own[0]);
  add_turn(without_grandparent, child.own[1]);
  add_turn(without_grandparent, own);
  add_turn(without_grandparent, typed);
  EXPECT_EQ(counted({child_text, grandchild_text}), without_grandparent) << "the grandparent's file gone";
  // Without the child's file, the grandchild's copy holds the child's turn
  // opened inside the grandparent's, which is no end of it, and ends on the
  // child's finished turn: the grandchild's own turn at once is told by its
  // moments alone and taken as copied; the one typed later counts.
  std::vector<TokenSum> without_child = parent_counts(shape);
  add_turn(without_child, typed);
  EXPECT_EQ(counted({parent_text, grandchild_text}), without_child) << "the child's file gone";

  // Followed live, each file appearing at a listing of its own.
  testing::LogHome home;
  home.make_folder(".codex/sessions");
  AgentLogs logs;
  logs.start(home.path(), testing::LogHome::no_env, B0 - 1 * MIN);
  const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
  const std::pair<std::string, std::string> files[] = {
      {"rollout-2025-06-01T10-00-00-p-1.jsonl", parent_text},
      {"rollout-2025-06-01T10-03-40-c-1.jsonl", child_text},
      {"rollout-2025-06-01T10-20-00-g-1.jsonl", grandchild_text},
  };
  std::int64_t now = typed.at + 1 * MIN;
  for (const auto& [name, text] : files) {
    home.append(".codex/sessions/2025/06/01/" + name, text);
    logs.read(now, 0, true, now, running);
    now += 10 * S;
  }
  EXPECT_EQ(logs.take_tokens(), all);
}

// The parent goes on after the fork and the person types the same in both:
// the fork's own lines equal lines its parent wrote later, which no copy
// made at the fork can hold. They are the fork's own: its prompt gives its
// sign, its turn its tokens.
TEST(CodexCopies, AForksOwnLinesAreNotTakenForWhatItsParentWroteLater) {
  for (const Stamps stamps : {Stamps::Burst, Stamps::Kept}) {
    const Shape shape{Child::Fork, true, Usages::TotalAndLast, stamps, OwnStart::AfterPause, Twist::SameModel};
    SCOPED_TRACE(name_of(shape));
    const ChildRollout child = child_rollout(shape);
    const std::int64_t again = PARENT_ENDS + 1 * MIN;
    const CodexTokens P4 = {6000, 5000, 0, 90, 10};
    Lines parent = parent_history(shape);
    for (auto& line : parent_rest(shape)) parent.push_back(std::move(line));
    const Lines later = {
        {again, turn_context("gpt-parent")},
        {again + 1 * MS, prompt("check the tests")},
        {again + 300 * MS, REASONING},
        {again + 400 * MS, token_count(plus(plus(plus(P1, P2), P3), P4), P4, shape.usages)},
    };
    for (const auto& line : later) parent.push_back(line);

    const Rollouts files{text_of(parent), text_of(child.lines)};
    Session s = files.reader();
    const auto facts = replay(s, text_of(child.lines));
    const std::size_t own_first = 1 + child.copied;
    EXPECT_EQ(facts[own_first]->sign, Sign::Aside) << "its turn's context";
    EXPECT_EQ(facts[own_first + 1]->sign, Sign::Prompt);
    EXPECT_EQ(facts[own_first + 2]->sign, Sign::Thinking);
    EXPECT_EQ(facts[own_first + 3]->usages.size(), 1u);
  }
}

// A fork made from an earlier turn of a parent that had already gone past
// it: the copy is the parent's history cut before its second turn, and the
// person types that turn's prompt again (the same context, the same words, a
// model that starts alike). The parent's second turn is older than the fork
// and the fork's own turn repeats it line for line, but Codex cuts a history
// before a turn, and the fork's turn comes after the burst the copy was
// written in, or at moments of its own where the copy kept its parent's: it
// is the fork's own. Its prompt gives its sign and makes the agent work, its
// turn counts once.
TEST(CodexCopies, AForkFromAnEarlierTurnCountsThePersonsRepeatedTurn) {
  const Shape shape{Child::Fork, true, Usages::TotalAndLast, Stamps::Burst, OwnStart::AfterPause};
  const std::int64_t t2 = B0 + 3 * MIN;
  const std::int64_t made = B0 + 10 * MIN;
  Lines parent = parent_history(shape);
  parent.resize(7);  // its first turn
  const Lines second = {
      {t2, turn_context("gpt-parent")},
      {t2 + 1 * MS, prompt("check the tests")},
      {t2 + 60 * MS, REASONING},
      {t2 + 90 * MS, token_count(plus(P1, P2), P2, shape.usages)},
      {t2 + 91 * MS, TURN_ENDS},
  };
  for (const auto& line : second) parent.push_back(line);
  std::vector<TokenSum> parent_sums;
  add_turn(parent_sums, {B0 + 1 * MIN + 90 * MS, "gpt-parent", P1});
  add_turn(parent_sums, {t2 + 90 * MS, "gpt-parent", P2});

  for (const Stamps stamps : {Stamps::Burst, Stamps::Kept}) {
    SCOPED_TRACE(stamps == Stamps::Burst ? "written anew" : "kept moments");
    Lines fork{{made, R"("type":"session_meta","payload":{"id":"c-1","forked_from_id":"p-1","source":"cli"}})"}};
    for (std::size_t i = 0; i < 7; ++i)
      fork.push_back({stamps == Stamps::Burst ? made + 1 + std::int64_t(i) : parent[i].first, parent[i].second});
    const std::int64_t typed = made + 30 * S;
    const Lines own = {
        {typed, turn_context("gpt-parent")},
        {typed + 1 * MS, prompt("check the tests")},
        {typed + 60 * MS, REASONING},
        {typed + 400 * MS, token_count(plus(P1, C1), C1, shape.usages)},
        {typed + 401 * MS, TURN_ENDS},
    };
    for (const auto& line : own) fork.push_back(line);
    std::vector<TokenSum> all = parent_sums;
    add_turn(all, {typed + 400 * MS, "gpt-parent", C1});

    const std::string parent_text = text_of(parent);
    const std::string fork_text = text_of(fork);
    EXPECT_EQ(counted({parent_text, fork_text}), all);
    EXPECT_EQ(counted({fork_text, parent_text}), all);

    const Rollouts files{parent_text, fork_text};
    Session s = files.reader();
    const auto facts = replay(s, fork_text);
    for (std::size_t i = 1; i <= 7; ++i) EXPECT_EQ(facts[i]->sign, std::nullopt) << i;
    EXPECT_EQ(facts[8]->sign, Sign::Aside) << "its turn's context";
    EXPECT_EQ(facts[9]->sign, Sign::Prompt);
    EXPECT_EQ(facts[10]->sign, Sign::Thinking);

    // Followed live: the person's prompt makes the agent work.
    testing::LogHome home;
    home.make_folder(".codex/sessions");
    AgentLogs logs;
    logs.start(home.path(), testing::LogHome::no_env, B0 - 1 * MIN);
    const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
    home.append(".codex/sessions/2025/06/01/rollout-2025-06-01T10-00-00-p-1.jsonl", parent_text);
    logs.read(made - 1 * MIN, 0, true, t2, running);
    home.append(".codex/sessions/2025/06/01/rollout-2025-06-01T10-10-00-c-1.jsonl", text_of(fork, 0, 10));
    logs.read(typed + 1 * S, 0, true, typed - 1 * S, running);
    EXPECT_EQ(logs.verdict(typed + 2 * S, running).working, std::vector<std::string>{"codex"});
  }
}

// Three sub-agents made by three calls in one turn of a parent that names
// no model, the last two answering alike: each copies the parent's history
// as it stood (without the model's items), and each one's own turn counts
// once, with the parent's file, without it, and beside one too big to
// compare with. Their totals go on from the same copied total, and the two
// that answered alike reach the same totals: each counts on its own.
TEST(CodexCopies, SubAgentsOfOneParentEachCountTheirOwnTurn) {
  const std::string context = R"("type":"turn_context","payload":{"cwd":"/work","approval_policy":"on-request"}})";
  const std::int64_t t1 = B0 + 1 * MIN;
  const std::int64_t t2 = B0 + 3 * MIN;
  Lines parent{
      {B0, R"("type":"session_meta","payload":{"id":"p-1","cwd":"/work","source":"cli"}})"},
      {t1, context},
      {t1 + 1 * MS, prompt("fix the build")},
      {t1 + 90 * MS, token_count(P1, P1, Usages::TotalAndLast)},
      {t1 + 91 * MS, TURN_ENDS},
      {t2, context},
      {t2 + 1 * MS, prompt("split the work")},
      {t2 + 90 * MS, token_count(plus(P1, P2), P2, Usages::TotalAndLast)},
  };
  const CodexTokens answers[] = {{1300, 1000, 0, 80, 0}, {1100, 200, 0, 100, 0}, {1100, 200, 0, 100, 0}};
  std::vector<std::string> children;
  std::vector<TokenSum> own_sums;
  for (int k = 0; k < 3; ++k) {
    const std::string id = "c-" + std::to_string(k + 1);
    const std::string call = "call-" + std::to_string(k + 1);
    parent.push_back({t2 + (91 + k) * MS, R"("type":"response_item","payload":{"type":"function_call","name":"spawn_agent","arguments":"{}","call_id":")" + call + R"("}})"});
    const std::int64_t made = t2 + (100 + 10 * k) * MS;
    Lines child{{made, R"("type":"session_meta","payload":{"id":")" + id +
                           R"(","cwd":"/work","source":{"subagent":{"thread_spawn":{"parent_thread_id":"p-1","depth":1}}}}})"}};
    std::int64_t at = made;
    for (const auto& [when, body] : parent)
      if (!body.starts_with(R"("type":"response_item")")) child.push_back({++at, body});
    child.push_back({++at, context});
    child.push_back({++at, prompt("look at part " + std::to_string(k + 1))});
    child.push_back({at + 300 * MS, REASONING});
    child.push_back({at + 700 * MS, token_count(plus(plus(P1, P2), answers[k]), answers[k], Usages::TotalAndLast)});
    child.push_back({at + 701 * MS, TURN_ENDS});
    add_turn(own_sums, {at + 700 * MS, "", answers[k]});
    children.push_back(text_of(child));
  }
  std::vector<TokenSum> all = own_sums;
  add_turn(all, {t1 + 90 * MS, "", P1});
  add_turn(all, {t2 + 90 * MS, "", P2});
  const std::string parent_text = text_of(parent);
  const std::string& a = children[0];
  const std::string& b = children[1];
  const std::string& c = children[2];

  EXPECT_EQ(counted({parent_text, a, b, c}), all) << "the parent first";
  EXPECT_EQ(counted({c, b, a, parent_text}), all) << "the parent last";
  EXPECT_EQ(counted({a, b, c}), own_sums) << "without the parent";
  EXPECT_EQ(counted({parent_text, a, b, c}, parent_text.size() - 1), all) << "the parent too big";
  EXPECT_EQ(counted({parent_text, a, b, c, parent_text, a, b, c}), all) << "each read twice";
}

// A child that says where its own lines start (the ordinal of its first own
// line, newer rollouts giving each line its ordinal) is taken at its word,
// without its parent's file; one that says its history stays in its
// parent's file copies nothing.
TEST(CodexCopies, TheChildsOwnWordOnWhereItsLinesStart) {
  const auto line = [](std::int64_t at, std::string_view ordinal, std::string_view rest) {
    return R"({"timestamp":")" + iso_utc(at) + R"(","ordinal":)" + std::string(ordinal) + "," + std::string(rest) + "\n";
  };
  const std::int64_t t = B0 + 5 * MIN;
  const CodexTokens inherited = {9000, 8000, 0, 500, 100};
  const CodexTokens own = {5300, 5000, 0, 80, 20};
  struct Case {
    std::string_view name;
    std::string_view meta;
    std::string_view first_own;  // the ordinal the child's own lines start at
    bool own_counts;
  };
  const Case cases[] = {
      {"ordinals", R"({"id":"c-2","parent_thread_id":"p-9","thread_source":"subagent","subagent_history_start_ordinal":3})", "3", true},
      {"own lines before the ordinal", R"({"id":"c-2","parent_thread_id":"p-9","subagent_history_start_ordinal":6})", "3", false},
      // An ordinal in another form is no word at all: the parent's file is
      // not there to tell.
      {"ordinal as text", R"({"id":"c-2","parent_thread_id":"p-9","subagent_history_start_ordinal":"3"})", "3", false},
      {"history referred to", R"({"id":"c-2","forked_from_id":"p-9","forked_from_ordinal_exclusive":1,"history_base":{"thread_id":"p-9","end_ordinal_exclusive":1}})", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = line(t, "0", R"("type":"session_meta","payload":)" + std::string(c.meta) + "}");
    if (c.first_own == "3") {
      // The parent's prompt and total, written anew a millisecond later.
      text += line(t + 1, "1", R"("type":"event_msg","payload":{"type":"user_message","message":"split"}})");
      text += line(t + 1, "2", token_count(inherited, inherited, Usages::TotalAndLast));
    }
    const std::string o = std::string(c.first_own);
    text += line(t + 2, o, R"("type":"turn_context","payload":{"model":"gpt-own"}})");
    text += line(t + 2, o, R"("type":"event_msg","payload":{"type":"user_message","message":"own"}})");
    text += line(t + 3, o, token_count(plus(inherited, own), own, Usages::TotalAndLast));
    std::vector<TokenSum> want;
    if (c.own_counts) add_turn(want, {t + 3, "gpt-own", own});
    EXPECT_EQ(counted({text}), want);
  }
}

TEST(CodexCopies, WhatALineHoldsAndWhoseFileItIs) {
  struct Same {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Same lines[] = {
      // Another moment and place, white space: the same line.
      {R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
       R"({"type":"event_msg", "ordinal":7,"payload":{ "type":"agent_message", "message":"x" },"timestamp":"2026-01-01T00:00:00Z"})",
       true},
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
       R"(["event_msg","2025-06-01T10:00:00Z",{"type":"agent_message","message":"x"}])", true},
      // Another payload or type: another line.
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
       R"({"type":"event_msg","payload":{"type":"agent_message","message":"y"}})", false},
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
       R"({"type":"response_item","payload":{"type":"agent_message","message":"x"}})", false},
      {R"({"type":"event_msg","payload":{"a":1,"b":2}})", R"({"type":"event_msg","payload":{"b":2,"a":1}})", false},
  };
  for (const Same& c : lines) {
    LineParser parser;
    const auto a = parser.parse(c.a);
    ASSERT_TRUE(a) << c.a;
    const auto content_a = content_of(*a);
    const auto b = parser.parse(c.b);
    ASSERT_TRUE(b) << c.b;
    ASSERT_TRUE(content_a && content_of(*b)) << c.a;
    EXPECT_EQ(*content_a == *content_of(*b), c.same) << c.a << "\n" << c.b;
  }

  // A scanned line holds what the same line parsed holds, whatever its
  // payload's shape and however its texts and numbers are written; one
  // payload parser serves line after line, whatever the one before held (the
  // longest first, one it refuses midway).
  simdjson::dom::parser payloads;
  const std::string long_payload =
      R"({"type":"a","payload":{"output":")" + std::string(100'000, 'x') + R"(","n":[1,2.5,"\n"]}})";
  const std::string_view texts[] = {
      long_payload,
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
      R"(["event_msg","2025-06-01T10:00:00Z",{"type":"agent_message","message":"x"}])",
      R"({"type":"a","payload":{ "k" : [1, 1.0, 1e2, -0, 18446744073709551615, true, null, "\u00e9\/\n"] } })",
      R"({"type":"a","payload":{"seq":1e400}})",
      R"({"type":"a","payload":"te\"xt","type":"b"})",
      R"({"type":"a","payload":12.50 })",
      R"({"type":"a","payload":null})",
      R"({"type":"a","payload":[]})",
      R"({"payload":{},"type":"a","payload":{"b":1}})",
      R"(["a", 1, false ])",
  };
  for (const std::string_view text : texts) {
    LineParser parser;
    const auto scanned = parser.scan(text);
    ASSERT_TRUE(scanned) << text;
    const auto content = content_of(*scanned, payloads);
    ASSERT_TRUE(content) << text;
    if (const auto parsed = parser.parse(text)) {
      EXPECT_EQ(content, content_of(*parsed)) << text;
    } else {
      // A number too large for the parser: the payload's text without its
      // white space stands in for it.
      const auto spaced = parser.scan(std::string_view(R"({ "payload" : { "seq" : 1e400 } , "type":"a"})"));
      ASSERT_TRUE(spaced);
      EXPECT_EQ(content, content_of(*spaced, payloads));
    }
  }

  // Whether a file is a session's, and the session a file is named by.
  struct Name {
    std::string_view file;
    std::string_view id;
    bool of;
    std::optional<std::string_view> named;
  };
  const Name names[] = {
      {"rollout-2025-06-01T10-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl", "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true,
       "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      {"rollout-2025-06-01T10-00-00-p-1.jsonl", "p-1", true, "p-1"},
      {"rollout-2025-06-01T10-00-00-xp-1.jsonl", "p-1", false, "xp-1"},
      {"rollout-2025-06-01T10-00-00-p-1.json", "p-1", false, std::nullopt},
      {"p-1.jsonl", "p-1", false, std::nullopt},
      {"-p-1.jsonl", "p-1", true, std::nullopt},
      {"rollout-2025-06-01T10-00-00-p-1.jsonl", "", false, "p-1"},
      {"rollout-2025-06-01T10-00-00-p-1.jsonl", "../p-1", false, "p-1"},
      {"rollout-2025-06-01T10-00-00-.jsonl", "", false, std::nullopt},
      {"rollout-2025-06-01T10-00-00-a b.jsonl", "a b", true, std::nullopt},
      {"rollout-2025-06-01T10-00-p-1.jsonl", "p-1", true, std::nullopt},
  };
  for (const Name& n : names) {
    EXPECT_EQ(rollout_of(std::filesystem::path("/home/u/.codex/sessions/2025/06/01") / n.file, n.id), n.of)
        << n.file << " " << n.id;
    EXPECT_EQ(session_of_rollout(n.file), n.named) << n.file;
  }
}

}  // namespace
}  // namespace tracker_core::agent_logs::codex
