#pragma once
// The company's tracking settings as the server sends them: one JSON object
// with camelCase keys, the schedule's keys among them. Kept by the store
// under the meta key "settings" and held by the work-session engine.
//
// Reading is strict: a value of the wrong type, null where none is allowed,
// a negative, fractional or too large number, or a key given twice rejects
// the whole object; a missing key takes its default; unknown keys are
// ignored. Writing gives every key in a fixed order and reads back equal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/json_fwd.h"
#include "tracker-core/private.h"
#include "tracker-core/schedule.h"
#include "tracker-core/web_wait.h"

namespace tracker_core {

// Default-constructed it holds the defaults.
struct Settings {
  Schedule schedule;
  std::uint32_t auto_end_minutes = 60;
  std::uint32_t free_break_minutes = 60;
  std::uint32_t break_prompt_after_minutes = 10;
  std::uint32_t screenshots_per_hour = 0;
  bool require_project = false;
  std::uint32_t agent_work_minutes = 20;  // 0 also turns web and machine waits off
  std::optional<std::string> agent_seconds_from;  // local dates, "YYYY-MM-DD"
  bool ai_token_reading = false;
  std::optional<std::string> web_wait_from;
  std::vector<WebAiSite> web_ai_sites;
  std::optional<std::string> machine_wait_from;
  bool unusual_activity_checks = true;
  std::uint32_t meeting_auto_minutes = 120;
  PrivateNames hidden_in_screenshots;
  std::string country = "IN";
  bool clock24 = false;

  // Features switched on from a local date (in the schedule's zone) on.
  bool web_wait_on(std::int64_t now) const;
  bool machine_wait_on(std::int64_t now) const;
  bool agent_seconds_on(std::int64_t now) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

bool read_json(json::Value v, Settings& out, std::string& err);
void to_json(json::Out& out, const Settings& settings);

}  // namespace tracker_core
