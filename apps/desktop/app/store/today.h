#pragma once
// The day summary the window shows: time by kind, programs and sites, the
// day in stretches, projects, coding-agent work, tokens, the longest focus
// and the time an approver added. Computed afresh from the tables on every
// call; nothing of it is stored. The operation is Store::today (store.h); its
// body and the pass over the day's minutes live in today.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::store {

struct TodayOptions {
  std::int64_t now_ms = 0;                // the application's now
  std::uint32_t agent_work_minutes = 0;   // per pause run
  bool agent_seconds = false;             // short gaps in agent work are filled
  bool meeting_auto = false;              // unanswered meetings count as approved
};

enum class StretchGroup : std::uint8_t { Worked, Away, Break };
std::string_view to_text(StretchGroup group);

enum class AgentMode : std::uint8_t { Added, Beside, Wait };
std::string_view to_text(AgentMode mode);

struct Stretch {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;  // exclusive
  StretchGroup group = StretchGroup::Away;
  std::optional<std::string> project_id;  // worked stretches only

  friend bool operator==(const Stretch&, const Stretch&) = default;
};

struct Picked {
  std::optional<std::string> project_id;
  std::uint32_t minutes = 0;

  friend bool operator==(const Picked&, const Picked&) = default;
};

struct AgentStretch {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  AgentMode mode = AgentMode::Added;
  bool remote = false;

  friend bool operator==(const AgentStretch&, const AgentStretch&) = default;
};

struct AgentTokens {
  std::string name;
  std::uint64_t tokens = 0;

  friend bool operator==(const AgentTokens&, const AgentTokens&) = default;
};

struct Span {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

// Time counts are whole minutes (half a minute rounds up) unless the name
// says seconds.
struct Today {
  std::uint32_t active = 0;
  std::uint32_t meeting = 0;
  std::uint32_t worked_seconds = 0;
  std::uint32_t idle = 0;
  std::uint32_t inactive = 0;
  std::uint32_t on_break = 0;
  std::uint32_t app_minutes = 0;
  std::uint32_t site_minutes = 0;
  std::vector<Stretch> stretches;
  std::uint32_t screenshots = 0;
  std::uint32_t agent_work = 0;
  std::vector<Picked> picked;
  std::vector<AgentStretch> agents;
  std::uint32_t agent_beside = 0;
  std::uint32_t agent_waited = 0;
  std::uint32_t agent_remote = 0;
  std::optional<std::int64_t> first_remote_ms;
  std::optional<Span> focus;
  std::uint32_t meetings = 0;
  std::vector<AgentTokens> tokens;
  std::uint32_t added_worked = 0;
  std::uint32_t added_breaks = 0;
  bool unreadable = false;  // set only by a caller that could not read the day

  friend bool operator==(const Today&, const Today&) = default;
};

void to_json(tracker_core::json::Out& out, const Stretch& s);
void to_json(tracker_core::json::Out& out, const Picked& p);
void to_json(tracker_core::json::Out& out, const AgentStretch& a);
void to_json(tracker_core::json::Out& out, const AgentTokens& t);
void to_json(tracker_core::json::Out& out, const Span& s);
void to_json(tracker_core::json::Out& out, const Today& t);

}  // namespace quorvane_lib::store
