#pragma once
// Minute building: every tick votes into the minute it falls in; a minute
// that can no longer change is closed into one MinuteRecord.

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/clock.h"
#include "tracker-core/platform.h"
#include "tracker-core/state.h"

namespace tracker_core {

namespace minute {
// The end of the minute starting at minute_ms, saturating at the far end.
std::int64_t minute_end(std::int64_t minute_ms);
}  // namespace minute

using platform::Foreground;

// Orders front programs for ties: app (byte order), then site (none first),
// then game (false first).
struct ForegroundOrder {
  bool operator()(const Foreground& a, const Foreground& b) const;
};

// One closed minute. The session id travels beside it in the change.
struct MinuteRecord {
  std::int64_t minute_ms = 0;
  State state = State::Active;
  std::optional<std::string> app;
  std::optional<std::string> site;
  bool game = false;
  bool input = false;
  std::optional<std::string> agent;
  std::uint32_t active_seconds = 0;
  // A second program seen on another display; also_site and also_game are
  // only meaningful when also_app is present.
  std::optional<std::string> also_app;
  std::optional<std::string> also_site;
  bool also_game = false;
  std::optional<std::string> agent_wait;
  bool agent_remote = false;
  std::optional<std::string> machine;

  friend bool operator==(const MinuteRecord&, const MinuteRecord&) = default;
};

// Whether a minute of this state is a pause, which an answer about the time
// away may relabel.
bool pause_state(State s);
// An answered absence's minute: a pause takes the answer's state and loses
// its program and site; other minutes stay as they are.
void relabel_pause(MinuteRecord& r, State state);

// What one tick casts. Borrowed for the call, never kept.
struct TickVote {
  std::optional<std::string_view> waiting_agent;
  std::span<const std::int64_t> input_seconds;  // epoch ms, whole seconds
  std::span<const std::string> agents;
  std::span<const std::string> machine_waits;
  const Foreground* foreground = nullptr;  // the front program to credit
  const Foreground* elsewhere = nullptr;
  State state = State::Active;
  bool agent_remote = false;
  bool unusual = false;
};

// The votes of one open minute.
struct Tally {
  std::map<State, std::uint32_t> states;
  std::map<Foreground, std::uint32_t, ForegroundOrder> apps;
  std::map<Foreground, std::uint32_t, ForegroundOrder> elsewhere;
  std::map<std::string, std::uint32_t> agents;
  std::map<std::string, std::uint32_t> machine;
  std::map<std::string, std::uint32_t> waiting;
  std::uint64_t input_mask = 0;    // bit k: second k had counted input
  std::uint64_t present_mask = 0;  // bit k: the person was present in second k
  std::uint32_t remote = 0;
  bool unusual = false;

  void vote(const Foreground& foreground, std::uint32_t weight);
  // Sets the input bit of the second starting at second_ms; true when it was
  // not set before. Seconds outside the minute set nothing.
  bool mark_input(std::int64_t minute_ms, std::int64_t second_ms);
  // Sets the present bits of the seconds of [from_ms, to_ms) in this minute.
  void mark_present(std::int64_t minute_ms, std::int64_t from_ms, std::int64_t to_ms);

  // The most voted state, ties by rank; none without votes.
  std::optional<State> leading_state() const;
  std::uint32_t worked_so_far(std::int64_t minute_ms, std::int64_t now_ms) const;
  std::optional<MinuteRecord> record(std::int64_t minute_ms) const;
};

class MinuteBuilder {
 public:
  // The tally of an open minute, opening it when it is newer than every open
  // one; none for a closed minute or a gap between open ones.
  Tally* minute(std::int64_t minute_ms);
  void add(std::int64_t now_ms, const TickVote& vote);
  // Closes the minutes that end at or before until_ms, oldest first.
  std::vector<MinuteRecord> finish_until(std::int64_t until_ms);
  // Closes every open minute.
  std::vector<MinuteRecord> finish();
  // Drops the open minutes unrecorded; any minute may open again.
  void restart();
  // The minutes with from_ms <= start < to_ms, open now or opened later, are
  // relabelled with the state (relabel_pause) whenever they close: at their
  // end, at the end of work, or after a restart rebuilt them.
  void relabel(std::int64_t from_ms, std::int64_t to_ms, State state);

  const std::deque<std::pair<std::int64_t, Tally>>& open() const { return open_; }
  std::int64_t closed_until() const { return closed_until_; }

 private:
  struct Relabel {
    std::int64_t from_ms;
    std::int64_t to_ms;
    State state;
  };
  // The record of the minute starting at minute_ms, with its labels.
  std::optional<MinuteRecord> close(std::int64_t minute_ms, const Tally& tally) const;
  // Forgets the labels of minutes that can no longer open.
  void drop_spent_labels();

  std::deque<std::pair<std::int64_t, Tally>> open_;
  std::int64_t closed_until_ = std::numeric_limits<std::int64_t>::min();
  std::vector<Relabel> relabels_;  // in the order given: a later one wins
};

}  // namespace tracker_core
