#pragma once
// Which of a tick's input counts as a person's. Input that follows a
// machine-regular beat is dropped, lone key presses far from other input are
// marked, and pointer motion and lone keys stop counting a while after the
// last real input, so a mouse mover or a key repeater cannot keep work open.

#include <cstdint>
#include <optional>
#include <vector>

namespace tracker_core {

// One tick's judged input.
struct Judged {
  // Single keys and pointer motion count only this long after the last input
  // that was neither.
  static constexpr std::int64_t kLingerMs = 900'000;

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

}  // namespace tracker_core
