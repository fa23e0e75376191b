#pragma once
// The state of one recorded minute, stored and sent as its text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/json_fwd.h"

namespace tracker_core {

enum class State : std::uint8_t {
  Active = 0,
  Meeting = 1,
  Idle = 2,
  Inactive = 3,
  OnBreak = 4,
};

std::string_view to_text(State s);
// Exactly the five texts; anything else is none.
std::optional<State> parse_state(std::string_view text);

// Which state wins when two have as many votes: the higher rank.
int tie_rank(State s);

void to_json(json::Out& out, State s);
bool read_json(json::Value v, State& out, std::string& err);

}  // namespace tracker_core
