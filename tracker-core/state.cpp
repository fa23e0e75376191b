#include "tracker-core/state.h"

#include "tracker-core/json.h"

namespace tracker_core {

std::string_view to_text(State s) {
  switch (s) {
    case State::Active: return "active";
    case State::Meeting: return "meeting";
    case State::Idle: return "idle";
    case State::Inactive: return "inactive";
    case State::OnBreak: return "on_break";
  }
  return "active";
}

std::optional<State> parse_state(std::string_view text) {
  for (State s : {State::Active, State::Meeting, State::Idle, State::Inactive, State::OnBreak})
    if (to_text(s) == text) return s;
  return std::nullopt;
}

int tie_rank(State s) {
  switch (s) {
    case State::Active: return 4;
    case State::Meeting: return 3;
    case State::OnBreak: return 2;
    case State::Idle: return 1;
    case State::Inactive: return 0;
  }
  return 0;
}

void to_json(json::Out& out, State s) { out = std::string(to_text(s)); }

bool read_json(json::Value v, State& out, std::string& err) {
  if (!v.is_string()) {
    err = "not a string";
    return false;
  }
  const auto s = parse_state(v.get_string().value_unsafe());
  if (!s) {
    err = "not a minute state";
    return false;
  }
  out = *s;
  return true;
}

}  // namespace tracker_core
