#include "tracker-core/requests.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/json.h"

namespace tracker_core {

std::string_view to_text(RequestKind kind) {
  switch (kind) {
    case RequestKind::ExtraBreak: return "extra_break";
    case RequestKind::Meeting: return "meeting";
  }
  return "extra_break";
}

std::string_view to_text(RequestSource source) {
  switch (source) {
    case RequestSource::Asked: return "asked";
    case RequestSource::Urgent: return "urgent";
    case RequestSource::BreakPrompt: return "break_prompt";
    case RequestSource::Logged: return "logged";
  }
  return "asked";
}

std::optional<RequestKind> parse_request_kind(std::string_view text) {
  for (auto k : {RequestKind::ExtraBreak, RequestKind::Meeting})
    if (to_text(k) == text) return k;
  return std::nullopt;
}

std::optional<RequestSource> parse_request_source(std::string_view text) {
  for (auto s : {RequestSource::Asked, RequestSource::Urgent, RequestSource::BreakPrompt, RequestSource::Logged})
    if (to_text(s) == text) return s;
  return std::nullopt;
}

void to_json(json::Out& out, RequestKind kind) { out = std::string(to_text(kind)); }
void to_json(json::Out& out, RequestSource source) { out = std::string(to_text(source)); }

bool read_json(json::Value v, RequestKind& out, std::string& err) {
  return json::read_enum(v, out, err, parse_request_kind, "a request kind");
}

bool read_json(json::Value v, RequestSource& out, std::string& err) {
  return json::read_enum(v, out, err, parse_request_source, "a request source");
}

std::int64_t requests::free_break_left_ms(const std::vector<Break>& breaks, std::uint32_t free_minutes,
                                          std::int64_t day_start, std::int64_t now) {
  std::int64_t used = 0;
  for (const Break& b : breaks) {
    if (b.request_id) continue;  // approved or urgent breaks are not free time
    const std::int64_t end = b.ended_ms ? std::min(*b.ended_ms, now) : now;
    const std::int64_t from = std::max(b.started_ms, day_start);
    used = checked::sat_add(used, std::max<std::int64_t>(0, checked::sat_sub(end, from)));
  }
  const std::int64_t allowed = std::int64_t{free_minutes} * minute::MINUTE_MS;
  return std::max<std::int64_t>(0, checked::sat_sub(allowed, used));
}

}  // namespace tracker_core
