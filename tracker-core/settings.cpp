#include "tracker-core/settings.h"

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

json::Out or_null(const std::optional<std::string>& text) { return text ? json::Out(*text) : json::Out(nullptr); }

// Dates of fixed width compare as text, so the feature is on from the start
// of the given local date.
bool on_from(const std::optional<std::string>& from, const Schedule& schedule, std::int64_t now) {
  return from && schedule.time_zone.date(now) >= *from;
}

}  // namespace

bool Settings::web_wait_on(std::int64_t now) const {
  return agent_work_minutes > 0 && !web_ai_sites.empty() && on_from(web_wait_from, schedule, now);
}

bool Settings::machine_wait_on(std::int64_t now) const {
  return agent_work_minutes > 0 && on_from(machine_wait_from, schedule, now);
}

bool Settings::agent_seconds_on(std::int64_t now) const { return on_from(agent_seconds_from, schedule, now); }

bool read_json(json::Value v, Settings& out, std::string& err) {
  json::Reader r(v);
  read_schedule_keys(r, out.schedule);
  r.optional("autoEndMinutes", out.auto_end_minutes)
      .optional("freeBreakMinutes", out.free_break_minutes)
      .optional("breakPromptAfterMinutes", out.break_prompt_after_minutes)
      .optional("screenshotsPerHour", out.screenshots_per_hour)
      .optional("requireProject", out.require_project)
      .optional("agentWorkMinutes", out.agent_work_minutes)
      .optional("agentSecondsFrom", out.agent_seconds_from)
      .optional("aiTokenReading", out.ai_token_reading)
      .optional("webWaitFrom", out.web_wait_from)
      .optional("webAiSites", out.web_ai_sites)
      .optional("machineWaitFrom", out.machine_wait_from)
      .optional("unusualActivityChecks", out.unusual_activity_checks)
      .optional("meetingAutoMinutes", out.meeting_auto_minutes)
      .optional("hiddenInScreenshots", out.hidden_in_screenshots)
      .optional("country", out.country)
      .optional("clock24", out.clock24);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(json::Out& out, const Settings& s) {
  out = json::Out::object();
  write_schedule_keys(out, s.schedule);
  out["autoEndMinutes"] = s.auto_end_minutes;
  out["freeBreakMinutes"] = s.free_break_minutes;
  out["breakPromptAfterMinutes"] = s.break_prompt_after_minutes;
  out["screenshotsPerHour"] = s.screenshots_per_hour;
  out["requireProject"] = s.require_project;
  out["agentWorkMinutes"] = s.agent_work_minutes;
  out["agentSecondsFrom"] = or_null(s.agent_seconds_from);
  out["aiTokenReading"] = s.ai_token_reading;
  out["webWaitFrom"] = or_null(s.web_wait_from);
  out["webAiSites"] = s.web_ai_sites;
  out["machineWaitFrom"] = or_null(s.machine_wait_from);
  out["unusualActivityChecks"] = s.unusual_activity_checks;
  out["meetingAutoMinutes"] = s.meeting_auto_minutes;
  out["hiddenInScreenshots"] = s.hidden_in_screenshots;
  out["country"] = s.country;
  out["clock24"] = s.clock24;
}

}  // namespace tracker_core
