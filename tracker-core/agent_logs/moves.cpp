#include "tracker-core/agent_logs/moves.h"

#include <algorithm>
#include <array>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs {

namespace {

constexpr std::array<std::string_view, 4> MOVE_TEXTS = {"busy", "tool", "replied", "idle"};

// Times come from other programs' files: differences saturate.
std::int64_t since(std::int64_t now, std::int64_t then) { return checked::sat_sub(now, then); }

// The latest action not later than limit.
std::optional<std::int64_t> latest_action(const std::deque<std::int64_t>& actions, std::int64_t limit) {
  auto it = std::upper_bound(actions.begin(), actions.end(), limit);
  if (it == actions.begin()) return std::nullopt;
  return *std::prev(it);
}

bool prompt_is_persons(PromptFrom from, std::int64_t t, const std::deque<std::int64_t>& actions) {
  if (from == PromptFrom::Remote) return true;
  if (from != PromptFrom::Typed && from != PromptFrom::Queued) return false;
  const auto action = latest_action(actions, checked::sat_add(t, moves::PROMPT_INPUT_AFTER_MS));
  if (!action) return false;
  const std::int64_t window = from == PromptFrom::Typed ? moves::TYPED_PROMPT_INPUT_MS : moves::QUEUED_PROMPT_INPUT_MS;
  return since(t, *action) <= window;
}

Move side_move(Move current, const LineFacts& facts) {
  if (!facts.sign) return current;
  switch (*facts.sign) {
    case Sign::ToolCall: return Move::Tool;
    case Sign::Interrupted: return Move::Idle;
    case Sign::Reply: return facts.reply_end == ReplyEnd::EndsTurn ? Move::Idle : Move::Replied;
    case Sign::Output: return Move::Replied;
    case Sign::Prompt:
    case Sign::Thinking:
    case Sign::ToolResult: return Move::Busy;
    case Sign::Aside: return current;
  }
  return current;
}

}  // namespace

std::string_view to_text(Move move) { return MOVE_TEXTS[static_cast<std::size_t>(move)]; }

std::optional<Move> move_from_text(std::string_view text) {
  for (std::size_t i = 0; i < MOVE_TEXTS.size(); ++i)
    if (MOVE_TEXTS[i] == text) return static_cast<Move>(i);
  return std::nullopt;
}

void MoveJudge::on_line(std::string_view key, std::optional<std::string_view> side, const LineFacts& facts,
                        std::int64_t now_ms, const std::deque<std::int64_t>& actions) {
  const std::int64_t t = facts.time && *facts.time < now_ms ? *facts.time : now_ms;

  // Lines come a file at a time: most are of the session the last one was.
  if (!last_.session || last_.session->first != key) {
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
      moves::Session fresh;
      fresh.last_move_ms = t;
      fresh.last_seen_ms = t;
      it = sessions_.emplace(std::string(key), std::move(fresh)).first;
    }
    last_.session = &*it;
  }
  moves::Session& s = last_.session->second;
  s.last_seen_ms = std::max(s.last_seen_ms, t);

  auto refresh = [&] { s.last_move_ms = std::max(s.last_move_ms, t); };

  if (side) {
    refresh();
    auto sub = s.sub_moves.find(*side);
    if (sub == s.sub_moves.end()) sub = s.sub_moves.emplace(std::string(*side), moves::SubMove{Move::Busy, t}).first;
    sub->second.time_ms = std::max(sub->second.time_ms, t);
    sub->second.move = side_move(sub->second.move, facts);
    return;
  }

  if (!facts.sign) {
    if (s.state != Move::Idle) refresh();
    return;
  }
  // A turn that starts without a prompt is not the person's.
  auto start_unprompted = [&] {
    if (s.state == Move::Idle) {
      s.active = false;
      s.remote = false;
    }
  };
  switch (*facts.sign) {
    case Sign::Prompt:
      s.remote = facts.prompt_from == PromptFrom::Remote;
      s.active = prompt_is_persons(facts.prompt_from, t, actions);
      s.state = Move::Busy;
      s.sub_moves.clear();
      refresh();
      break;
    case Sign::Interrupted:
      s.state = Move::Idle;
      s.sub_moves.clear();
      refresh();
      break;
    case Sign::Thinking:
    case Sign::ToolResult:
      start_unprompted();
      s.state = Move::Busy;
      s.sub_moves.clear();
      refresh();
      break;
    case Sign::ToolCall:
      start_unprompted();
      s.state = Move::Tool;
      refresh();
      break;
    case Sign::Reply:
      if (facts.reply_end == ReplyEnd::EndsTurn) {
        s.state = Move::Idle;
        s.sub_moves.clear();
        refresh();
        break;
      }
      [[fallthrough]];
    case Sign::Output:
      if (s.state == Move::Idle) break;
      s.state = Move::Replied;
      s.sub_moves.clear();
      refresh();
      break;
    case Sign::Aside: break;
  }
}

MoveWork MoveJudge::work(std::int64_t now_ms, bool running, bool child) {
  last_.session = nullptr;
  std::erase_if(sessions_, [&](const auto& entry) { return since(now_ms, entry.second.last_seen_ms) >= moves::FORGET_MS; });

  MoveWork out;
  for (const auto& [key, s] : sessions_) {
    if (!s.active) continue;
    const std::int64_t m = since(now_ms, s.last_move_ms);
    bool working = false;
    if (running) {
      const bool sub_busy = std::any_of(s.sub_moves.begin(), s.sub_moves.end(), [&](const auto& entry) {
        const moves::SubMove& sub = entry.second;
        const std::int64_t age = since(now_ms, sub.time_ms);
        switch (sub.move) {
          case Move::Busy: return age <= moves::BUSY_MS;
          case Move::Tool: return child || age <= moves::TOOL_MS;
          case Move::Replied: return age <= moves::REPLIED_MS;
          case Move::Idle: return false;
        }
        return false;
      });
      switch (s.state) {
        case Move::Busy: working = m <= moves::BUSY_MS; break;
        case Move::Tool:
          working = child || sub_busy || m <= moves::TOOL_MS;
          if (!working && m <= moves::RECENT_MS) out.waiting = true;
          break;
        case Move::Replied:
          working = sub_busy || m <= moves::REPLIED_MS;
          if (!working && m <= moves::RECENT_MS) out.stopped = true;
          break;
        case Move::Idle:
          if (m <= moves::RECENT_MS) out.stopped = true;
          break;
      }
    } else if ((s.state == Move::Replied || s.state == Move::Idle) && m <= moves::RECENT_MS) {
      out.stopped = true;
    }
    if (working) {
      ++out.working;
      out.any_working = true;
      out.remote = out.remote || s.remote;
    }
  }
  return out;
}

}  // namespace tracker_core::agent_logs
