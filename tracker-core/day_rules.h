#pragma once
// What an approver decided on the company's website, and how it governs the
// day's recorded minutes: time away turns pauses into meetings, approver
// breaks turn them into breaks, and approved time away without any recorded
// minute still counts.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tracker-core/engine_records.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/state.h"

namespace tracker_core {

// The order matters: a better status governs a minute first.
enum class AwayStatus : std::uint8_t {
  Approved = 0,
  Pending = 1,
  Declined = 2,
};

// Time away, and what the approver made of it.
struct AwayVerdict {
  AwayStatus status = AwayStatus::Pending;
  std::optional<std::string> project_id;

  friend bool operator==(const AwayVerdict&, const AwayVerdict&) = default;
};

// A break an approver entered.
struct BreakVerdict {
  friend bool operator==(const BreakVerdict&, const BreakVerdict&) = default;
};

// One verdict of the day.
struct Decided {
  std::variant<AwayVerdict, BreakVerdict> verdict;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // exclusive
  bool added = false;       // made from the server's added time

  const AwayVerdict* away() const { return std::get_if<AwayVerdict>(&verdict); }
  bool is_break() const { return std::holds_alternative<BreakVerdict>(verdict); }

  friend bool operator==(const Decided&, const Decided&) = default;
};

// Time added or decided by an approver, as the server sends it.
struct AddedTime {
  std::string id;
  std::string kind;        // "away", "break"; other kinds are carried, never used
  std::string started_at;  // ISO 8601 UTC
  std::string ended_at;
  std::optional<std::string> status;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> break_ms;  // how long a free break really was

  // None for a kind other than "away" or "break" or times that do not read.
  std::optional<Decided> decided() const;
  // A "break" without status counts against the free-break allowance; none
  // for anything else.
  std::optional<Break> free_break() const;

  friend bool operator==(const AddedTime&, const AddedTime&) = default;
};

bool read_json(json::Value v, AddedTime& out, std::string& err);
void to_json(json::Out& out, const AddedTime& added);

namespace day_rules {

// How the verdicts govern one recorded minute.
struct Ruled {
  const Decided* verdict = nullptr;  // points into the list given; null: none
  State state = State::Active;
  bool approved = false;
};

// A minute without a record that approved time away covers.
struct MeetingMinute {
  std::int64_t minute_ms = 0;
  const Decided* verdict = nullptr;  // points into the list given

  friend bool operator==(const MeetingMinute&, const MeetingMinute&) = default;
};

// decided is the day's list sorted by start; ties go to the earlier entry.
Ruled rule(std::int64_t minute_ms, State state, std::span<const Decided> decided);

// The minute overlaps time away of any status.
bool under_meeting(std::int64_t minute_ms, std::span<const Decided> decided);

// The minutes from..to (minute starts m with m < to) that approved time away
// covers and that is_recorded does not know, ascending; the first verdict in
// the list wins a minute.
std::vector<MeetingMinute> unrecorded_meeting_minutes(std::span<const Decided> decided,
                                                      const std::function<bool(std::int64_t)>& is_recorded,
                                                      std::int64_t from_ms, std::int64_t to_ms);

}  // namespace day_rules
}  // namespace tracker_core
