#include "tracker-core/engine_records.h"

#include "tracker-core/json.h"

namespace tracker_core {

std::string_view to_text(EndReason reason) {
  switch (reason) {
    case EndReason::Ended: return "ended";
    case EndReason::AutoEnded: return "auto_ended";
  }
  return "ended";
}

std::optional<EndReason> parse_end_reason(std::string_view text) {
  for (auto r : {EndReason::Ended, EndReason::AutoEnded})
    if (to_text(r) == text) return r;
  return std::nullopt;
}

void to_json(json::Out& out, EndReason reason) { out = std::string(to_text(reason)); }

bool read_json(json::Value v, EndReason& out, std::string& err) {
  return json::read_enum(v, out, err, parse_end_reason, "an end reason");
}

void to_json(json::Out& out, const Away& away) {
  out = json::Out::object();
  out["fromMs"] = away.from_ms;
  out["toMs"] = away.to_ms;
}

std::string_view to_text(Phase phase) {
  switch (phase) {
    case Phase::NotWorking: return "not_working";
    case Phase::Working: return "working";
    case Phase::OnBreak: return "on_break";
    case Phase::InMeeting: return "in_meeting";
  }
  return "not_working";
}

std::optional<Phase> parse_phase(std::string_view text) {
  for (auto p : {Phase::NotWorking, Phase::Working, Phase::OnBreak, Phase::InMeeting})
    if (to_text(p) == text) return p;
  return std::nullopt;
}

void to_json(json::Out& out, Phase phase) { out = std::string(to_text(phase)); }

}  // namespace tracker_core
