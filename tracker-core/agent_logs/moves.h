#pragma once
// Whether a coding agent is working for the person right now, waiting for the
// person, or has recently stopped, judged from the turn signs in its log
// lines. Only conversations the person started count: a session becomes
// active through a prompt typed at this machine (own input seen near the
// prompt's time) or sent remotely.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tracker-core/agent_logs/agent_logs.h"

namespace tracker_core::agent_logs {

enum class Move : std::uint8_t {
  Busy = 0,     // the agent is working
  Tool = 1,     // it called a tool and waits for it
  Replied = 2,  // it wrote text and the turn may go on
  Idle = 3,     // the turn ended, was interrupted, or nothing happened yet
};

std::string_view to_text(Move move);
std::optional<Move> move_from_text(std::string_view text);

namespace moves {

// A typed prompt counts as the person's when own input was seen this long
// before it (or up to PROMPT_INPUT_AFTER_MS after it); a queued prompt may
// have been typed much earlier.
inline constexpr std::int64_t PROMPT_INPUT_AFTER_MS = 10'000;
inline constexpr std::int64_t TYPED_PROMPT_INPUT_MS = 60'000;
inline constexpr std::int64_t QUEUED_PROMPT_INPUT_MS = 600'000;
// How long a move keeps counting.
inline constexpr std::int64_t BUSY_MS = 600'000;
inline constexpr std::int64_t TOOL_MS = 30'000;
inline constexpr std::int64_t REPLIED_MS = 30'000;
inline constexpr std::int64_t RECENT_MS = 600'000;
// A session without lines for this long is forgotten.
inline constexpr std::int64_t FORGET_MS = 1'800'000;

struct SubMove {
  Move move = Move::Busy;
  std::int64_t time_ms = 0;
  friend bool operator==(const SubMove&, const SubMove&) = default;
};

struct Session {
  Move state = Move::Idle;
  std::int64_t last_move_ms = 0;
  std::int64_t last_seen_ms = 0;
  bool active = false;  // the person started this conversation
  bool remote = false;  // its last prompt was sent remotely
  // By side text: the path of a sub-agent's file or side chain.
  std::map<std::string, SubMove, std::less<>> sub_moves;
};

}  // namespace moves

// What the judge sees at one moment.
struct MoveWork {
  std::uint32_t working = 0;  // working sessions
  bool any_working = false;
  bool remote = false;  // a working session was started remotely
  bool waiting = false;  // a session waits on the person
  bool stopped = false;  // a session stopped recently
};

class MoveJudge {
 public:
  // One line of a session; side is given for a sub-agent or side chain.
  // facts.time already includes the server clock offset. actions are the
  // person's own input times, ascending.
  void on_line(std::string_view session, std::optional<std::string_view> side, const LineFacts& facts,
               std::int64_t now_ms, const std::deque<std::int64_t>& actions);

  // Forgets stale sessions and judges the rest. running: a program of the
  // agent runs; child: the agent started a child program.
  MoveWork work(std::int64_t now_ms, bool running, bool child);

  // By session key: paths, which share long beginnings, so hashed rather
  // than ordered.
  using Sessions = TextMap<moves::Session>;
  const Sessions& sessions() const { return sessions_; }

 private:
  Sessions sessions_;
  // The session of the last line; elements of the map stay in place until
  // erased. A copied or moved judge looks it up again.
  struct Last {
    Sessions::value_type* session = nullptr;
    Last() = default;
    Last(const Last&) {}
    Last& operator=(const Last&) {
      session = nullptr;
      return *this;
    }
  };
  Last last_;
};

}  // namespace tracker_core::agent_logs
