#include "tracker-core/minute.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "tracker-core/checked.h"

namespace tracker_core {

using minute::minute_end;
using minute::MINUTE_MS;

namespace {

// Bits 0 to 59: the seconds of a minute.
constexpr std::uint64_t MINUTE_BITS = (std::uint64_t{1} << 60) - 1;

// A name needs more than this many ticks in a minute (about half of it at one
// tick every 5 s).
constexpr std::uint32_t NAME_TICKS = 5;

template <class Map>
const typename Map::key_type* most_ticks(const Map& counts) {
  // Maps iterate in ascending key order, so keeping the first of equal counts
  // gives ties to the smallest key.
  const typename Map::key_type* best = nullptr;
  std::uint32_t best_count = 0;
  for (const auto& [key, count] : counts) {
    if (count > NAME_TICKS && (best == nullptr || count > best_count)) {
      best = &key;
      best_count = count;
    }
  }
  return best;
}

std::optional<std::string> named(const std::string* s) {
  if (s == nullptr) return std::nullopt;
  return *s;
}

}  // namespace

std::int64_t minute::minute_end(std::int64_t minute_ms) { return checked::sat_add(minute_ms, MINUTE_MS); }

bool pause_state(State s) { return s == State::Idle || s == State::Inactive; }

void relabel_pause(MinuteRecord& r, State state) {
  if (!pause_state(r.state)) return;
  r.state = state;
  r.app.reset();
  r.site.reset();
}

bool ForegroundOrder::operator()(const Foreground& a, const Foreground& b) const {
  // std::string compares as unsigned bytes; an absent site sorts first.
  return std::tie(a.app, a.site, a.game) < std::tie(b.app, b.site, b.game);
}

void Tally::vote(const Foreground& foreground, std::uint32_t weight) {
  if (weight == 0) return;
  auto& w = apps[foreground];
  w = checked::sat_add(w, weight);
}

bool Tally::mark_input(std::int64_t minute_ms, std::int64_t second_ms) {
  if (second_ms < minute_ms || second_ms >= minute_end(minute_ms)) return false;
  const auto k = (second_ms - minute_ms) / 1000;
  if (k > 59) return false;
  const std::uint64_t bit = std::uint64_t{1} << k;
  const bool fresh = (input_mask & bit) == 0;
  input_mask |= bit;
  return fresh;
}

void Tally::mark_present(std::int64_t minute_ms, std::int64_t from_ms, std::int64_t to_ms) {
  const std::int64_t lo = std::max(from_ms, minute_ms);
  const std::int64_t hi = std::min(to_ms, minute_end(minute_ms));
  if (lo >= hi) return;
  const auto first = (lo - minute_ms) / 1000;
  const auto last = std::min<std::int64_t>((hi - minute_ms - 1) / 1000, 59);
  for (auto k = first; k <= last; ++k) present_mask |= std::uint64_t{1} << k;
}

std::optional<State> Tally::leading_state() const {
  std::optional<State> best;
  std::uint32_t best_count = 0;
  for (const auto& [s, count] : states) {
    if (count == 0) continue;
    if (!best || count > best_count || (count == best_count && tie_rank(s) > tie_rank(*best))) {
      best = s;
      best_count = count;
    }
  }
  return best;
}

std::uint32_t Tally::worked_so_far(std::int64_t minute_ms, std::int64_t now_ms) const {
  const auto present = static_cast<std::uint32_t>(std::popcount(present_mask & MINUTE_BITS));
  const auto leading = leading_state();
  if (leading == State::Meeting) {
    const std::int64_t since = checked::sat_sub(now_ms, minute_ms);
    if (since <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(since / 1000, 60));
  }
  if (leading == State::OnBreak) return 0;
  return present;
}

std::optional<MinuteRecord> Tally::record(std::int64_t minute_ms) const {
  const std::uint64_t present = present_mask & MINUTE_BITS;
  MinuteRecord r;
  r.minute_ms = minute_ms;
  bool names = false;
  const auto leading = leading_state();
  if (!leading) {
    if (present == 0) return std::nullopt;
    r.state = State::Active;
    names = true;
  } else if (*leading == State::Meeting) {
    r.state = State::Meeting;
    names = true;
  } else if (*leading == State::OnBreak) {
    r.state = State::OnBreak;
  } else if (present != 0) {
    r.state = State::Active;
    names = true;
  } else if (*leading == State::Inactive) {
    r.state = State::Inactive;
  } else {
    r.state = State::Idle;
    names = unusual;
  }

  if (names) {
    // The heaviest front program; map order settles ties.
    const Foreground* front = nullptr;
    std::uint32_t weight = 0;
    for (const auto& [fg, w] : apps) {
      if (front == nullptr || w > weight) {
        front = &fg;
        weight = w;
      }
    }
    if (front != nullptr) {
      r.app = front->app;
      r.site = front->site;
      r.game = front->game;
    }
  }

  const bool working_state = r.state == State::Active || r.state == State::Idle || r.state == State::Inactive;
  if (working_state) r.agent = named(most_ticks(agents));
  if (!r.agent && pause_state(r.state)) r.agent_wait = named(most_ticks(waiting));
  if (working_state) r.machine = named(most_ticks(machine));

  if (names) {
    if (const Foreground* other = most_ticks(elsewhere)) {
      const bool same = r.app && *r.app == other->app && r.site == other->site;
      if (!same) {
        r.also_app = other->app;
        r.also_site = other->site;
        r.also_game = other->game;
      }
    }
  }

  r.input = (input_mask & MINUTE_BITS) != 0;
  r.active_seconds = static_cast<std::uint32_t>(std::popcount(present));
  r.agent_remote = r.agent.has_value() && remote > NAME_TICKS;
  return r;
}

Tally* MinuteBuilder::minute(std::int64_t minute_ms) {
  minute_ms = minute_start_ms(minute_ms);
  if (minute_ms < closed_until_) return nullptr;
  if (open_.empty() || open_.back().first < minute_ms) open_.emplace_back(minute_ms, Tally{});
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (it->first == minute_ms) return &it->second;
    if (it->first < minute_ms) break;
  }
  return nullptr;
}

void MinuteBuilder::add(std::int64_t now_ms, const TickVote& vote) {
  const std::int64_t newest = open_.empty() ? closed_until_ : open_.back().first;
  const std::int64_t m = std::max(newest, minute_start_ms(now_ms));
  minute(m);

  for (auto& [start, tally] : open_) {
    std::uint32_t fresh = 0;
    for (const std::int64_t s : vote.input_seconds)
      if (tally.mark_input(start, s)) ++fresh;
    if (vote.foreground != nullptr) tally.vote(*vote.foreground, fresh);
  }

  Tally* t = minute(m);
  if (t == nullptr) return;
  auto bump = [](std::uint32_t& n) { n = checked::sat_add(n, std::uint32_t{1}); };
  bump(t->states[vote.state]);
  t->unusual = t->unusual || vote.unusual;
  for (const auto& id : vote.agents) bump(t->agents[id]);
  if (vote.waiting_agent) bump(t->waiting[std::string(*vote.waiting_agent)]);
  for (const auto& name : vote.machine_waits) bump(t->machine[name]);
  if (vote.agent_remote && !vote.agents.empty()) bump(t->remote);
  if (vote.input_seconds.empty() && vote.foreground != nullptr) {
    // A tick without input still credits the front program, unless nobody
    // was there and nothing unusual went on.
    const bool away = vote.state == State::Inactive || vote.state == State::OnBreak ||
                      (vote.state == State::Idle && !vote.unusual);
    if (!away) t->vote(*vote.foreground, 1);
  }
  if (vote.elsewhere != nullptr) bump(t->elsewhere[*vote.elsewhere]);
}

std::vector<MinuteRecord> MinuteBuilder::finish_until(std::int64_t until_ms) {
  std::vector<MinuteRecord> out;
  while (!open_.empty() && minute_end(open_.front().first) <= until_ms) {
    const auto& [start, tally] = open_.front();
    closed_until_ = minute_end(start);
    if (auto r = close(start, tally)) out.push_back(std::move(*r));
    open_.pop_front();
  }
  drop_spent_labels();
  return out;
}

std::vector<MinuteRecord> MinuteBuilder::finish() {
  std::vector<MinuteRecord> out;
  if (open_.empty()) return out;
  closed_until_ = minute_end(open_.back().first);
  for (const auto& [start, tally] : open_)
    if (auto r = close(start, tally)) out.push_back(std::move(*r));
  open_.clear();
  drop_spent_labels();
  return out;
}

void MinuteBuilder::restart() {
  open_.clear();
  closed_until_ = std::numeric_limits<std::int64_t>::min();
  relabels_.clear();
}

void MinuteBuilder::relabel(std::int64_t from_ms, std::int64_t to_ms, State state) {
  if (from_ms >= to_ms || to_ms <= closed_until_) return;
  relabels_.push_back(Relabel{from_ms, to_ms, state});
}

std::optional<MinuteRecord> MinuteBuilder::close(std::int64_t minute_ms, const Tally& tally) const {
  std::optional<MinuteRecord> r = tally.record(minute_ms);
  if (!r) return r;
  for (auto it = relabels_.rbegin(); it != relabels_.rend(); ++it) {
    if (minute_ms >= it->from_ms && minute_ms < it->to_ms) {
      relabel_pause(*r, it->state);
      break;
    }
  }
  return r;
}

void MinuteBuilder::drop_spent_labels() {
  std::erase_if(relabels_, [&](const Relabel& r) { return r.to_ms <= closed_until_; });
}

}  // namespace tracker_core
