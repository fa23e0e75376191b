#pragma once
// The records of the work-session engine: what it holds open, what it hands
// to the store as changes, and the stored open work it resumes from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tracker-core/json_fwd.h"
#include "tracker-core/minute.h"
#include "tracker-core/presence.h"
#include "tracker-core/requests.h"
#include "tracker-core/state.h"
#include "tracker-core/unusual.h"

namespace tracker_core {

enum class EndReason : std::uint8_t {
  Ended = 0,      // the person ended work
  AutoEnded = 1,  // the engine ended it
};

std::string_view to_text(EndReason reason);
std::optional<EndReason> parse_end_reason(std::string_view text);
void to_json(json::Out& out, EndReason reason);
bool read_json(json::Value v, EndReason& out, std::string& err);

// One work session.
struct Session {
  std::string id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::optional<EndReason> end_reason;
  std::int64_t last_activity_ms = 0;  // the latest instant of counted activity

  friend bool operator==(const Session&, const Session&) = default;
};

struct Break {
  std::string id;
  std::string session_id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::optional<std::string> request_id;  // the break request it carries out

  friend bool operator==(const Break&, const Break&) = default;
};

struct ProjectSpan {
  std::string id;
  std::string session_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;

  friend bool operator==(const ProjectSpan&, const ProjectSpan&) = default;
};

// An absence the person is asked about.
struct Away {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;

  friend bool operator==(const Away&, const Away&) = default;
};

// {"fromMs": .., "toMs": ..}
void to_json(json::Out& out, const Away& away);

enum class Phase : std::uint8_t {
  NotWorking = 0,
  Working = 1,
  OnBreak = 2,
  InMeeting = 3,
};

std::string_view to_text(Phase phase);
std::optional<Phase> parse_phase(std::string_view text);
void to_json(json::Out& out, Phase phase);

// What the engine remembers of one recorded minute of the latest pause.
struct PauseSeen {
  bool agent = false;    // the minute has an agent
  bool machine = false;  // the minute has a machine wait
  State state = State::Active;

  friend bool operator==(const PauseSeen&, const PauseSeen&) = default;
};

// A closed minute of a session.
struct MinuteChange {
  std::string session_id;
  MinuteRecord minute;

  friend bool operator==(const MinuteChange&, const MinuteChange&) = default;
};

// The session's idle and inactive minutes with from_ms <= start < to_ms take
// the new state and lose their app and site.
struct ReclassifyChange {
  std::string session_id;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  State state = State::OnBreak;

  friend bool operator==(const ReclassifyChange&, const ReclassifyChange&) = default;
};

// One durable effect of the engine. The store applies a list of them in one
// transaction, in list order; each record is an upsert by its id (a minute by
// its start).
using Change = std::variant<Session, Break, Request, MinuteChange, ReclassifyChange, ProjectSpan, Unusual>;

// The stored open work the engine resumes from, built by the store.
struct OpenWork {
  std::optional<std::int64_t> last_action;  // the session's stored last real input
  std::optional<Session> session;           // the newest session without an end
  std::optional<Break> break_;              // its newest break without an end
  std::optional<Request> meeting;           // its newest logged meeting with a start and no end
  std::optional<ProjectSpan> span;          // its newest open span
  std::vector<TimeRange> meetings;          // its meetings that have a start and an end
  std::vector<TimeRange> breaks;            // its breaks that have an end
  std::vector<MinuteRecord> minutes;        // its stored minutes, ascending
  std::vector<Unusual> unusual;             // its open unusual periods, ascending by start
};

// How the person answers the away question.
struct AwayAnswer {
  struct Break {
    bool free_time_left = false;
  };
  struct NotBreak {
    std::string text;  // what the person was doing
  };
  struct Other {};

  std::variant<Break, NotBreak, Other> value;
};

}  // namespace tracker_core
