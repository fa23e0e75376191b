#pragma once
// Break and meeting requests, and how much free break time is left.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/json_fwd.h"

namespace tracker_core {

struct Break;

enum class RequestKind : std::uint8_t {
  ExtraBreak = 0,
  Meeting = 1,
};

enum class RequestSource : std::uint8_t {
  Asked = 0,        // the person asked for a break
  Urgent = 1,       // the person took an urgent break
  BreakPrompt = 2,  // the answer to the away question
  Logged = 3,       // the person logged a meeting
};

std::string_view to_text(RequestKind kind);
std::string_view to_text(RequestSource source);
// Exactly the listed texts; anything else is none.
std::optional<RequestKind> parse_request_kind(std::string_view text);
std::optional<RequestSource> parse_request_source(std::string_view text);

void to_json(json::Out& out, RequestKind kind);
void to_json(json::Out& out, RequestSource source);
bool read_json(json::Value v, RequestKind& out, std::string& err);
bool read_json(json::Value v, RequestSource& out, std::string& err);

// A break or meeting request. Its creation time is the time inside its id.
struct Request {
  std::string id;
  std::string session_id;
  RequestKind kind = RequestKind::ExtraBreak;
  RequestSource source = RequestSource::Asked;
  std::optional<std::string> note;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;

  friend bool operator==(const Request&, const Request&) = default;
};

namespace requests {

// Free break time left today: free_minutes less the time of the breaks that
// carry out no request, counted from day_start up to now.
std::int64_t free_break_left_ms(const std::vector<Break>& breaks, std::uint32_t free_minutes, std::int64_t day_start,
                                std::int64_t now);

}  // namespace requests
}  // namespace tracker_core
