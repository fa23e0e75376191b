#pragma once
// Which of a tick's input counts as a person's. Input that follows a
// machine-regular beat is dropped, lone key presses far from other input are
// marked, and pointer motion and lone keys stop counting a while after the
// last real input, so a mouse mover or a key repeater cannot keep work open.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tracker-core/motion.h"
#include "tracker-core/platform.h"

namespace tracker_core {

// One tick's judged input.
struct Judged {
  // Single keys and pointer motion count only this long after the last input
  // that was neither.
  static constexpr std::int64_t LINGER_MS = 900'000;

  struct Counted {
    std::optional<std::int64_t> first_uncounted_pointer;
    std::optional<std::int64_t> first_uncounted_single;
    std::vector<std::int64_t> seconds;  // ascending, each once

    friend bool operator==(const Counted&, const Counted&) = default;
  };

  std::vector<std::int64_t> seconds;  // input seconds that count as the person's, ascending, each once
  std::vector<std::int64_t> pointer;  // human pointer-motion seconds
  std::vector<std::int64_t> single;   // lone key seconds, a subset of seconds
  bool program_input = false;         // programs posted input this tick
  bool machine = false;               // the tick's input looked machine-made

  // The seconds that count. last_input is the instant of the last input that
  // was neither a single key nor pointer motion; it is advanced in place.
  Counted counted(std::int64_t& last_input) const;

  friend bool operator==(const Judged&, const Judged&) = default;
};

// Judges one tick's input at a time; lives as long as the engine's work
// session and keeps a little memory of earlier ticks.
class HumanJudge {
 public:
  // Input seconds count as accompanied by other input this close.
  static constexpr std::int64_t ACCOMPANY_MS = 2'000;
  // The beat test looks at the newest 16 accompanied seconds of the last
  // 10 minutes spanning at least a minute.
  static constexpr std::size_t BEAT_COUNT = 16;
  static constexpr std::int64_t BEAT_KEEP_MS = 600'000;
  static constexpr std::int64_t BEAT_SPAN_MS = 60'000;
  static constexpr double BEAT_BURSTINESS = -0.9;
  // A key press this far from any click, scroll or gesture is a lone key.
  static constexpr std::int64_t LONE_KEY_MS = 30'000;
  // Key seconds kept for the next tick, so a run of typing split by the
  // tick's edge is still seen as a run.
  static constexpr std::int64_t RECENT_KEYS_MS = 2'999;

  // What the tick's input is judged under, named at each call.
  struct Conditions {
    bool assisted = false;            // a program makes input for the person and no automation program runs
    bool accessibility_tool = false;  // an accessibility tool runs: lone keys are not marked
    bool checks = false;              // the unusual-activity checks are on
  };

  Judged judge(const platform::InputDetail& detail, const Conditions& conditions, std::int64_t now);

  // Drops the accompanied seconds from input (sorted, each once) when they,
  // with those of the last ten minutes, follow a machine-regular beat.
  bool beat(std::vector<std::int64_t>& input, std::span<const std::int64_t> pointer, std::int64_t now);
  // The lone key presses among input, given the key seconds, the plain input
  // seconds of this tick and the window of recent key seconds.
  std::vector<std::int64_t> single_keys(std::span<const std::int64_t> input, const std::set<std::int64_t>& keys,
                                        std::span<const std::int64_t> plain,
                                        const std::set<std::int64_t>& window) const;

  MotionJudge& motion() { return motion_; }
  const MotionJudge& motion() const { return motion_; }

 private:
  MotionJudge motion_;
  std::optional<std::int64_t> last_event_;
  std::optional<std::int64_t> last_plain_;
  std::deque<std::int64_t> beat_seconds_;
  std::set<std::int64_t> recent_keys_;
};

}  // namespace tracker_core
