#pragma once
// What still has to reach the server: the rows read for one sync batch, each
// with the version it was read with, and the screenshots waiting for upload.
// The operations are methods of Store (store.h); their bodies live in
// queue.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/store/quick_notes.h"
#include "tracker-core/json_fwd.h"

namespace quorvane_lib::store {

// Batch limits of one sync request.
inline constexpr std::int64_t PENDING_SPANS = 500;
inline constexpr std::int64_t PENDING_UNUSUAL = 200;
inline constexpr std::int64_t PENDING_AI_USE = 2000;
inline constexpr std::int64_t PENDING_NOTES = 50;

struct PendingSession {
  std::string id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::optional<std::string> end_reason;
  std::int64_t version = 0;  // as read; not sent

  friend bool operator==(const PendingSession&, const PendingSession&) = default;
};

struct PendingBreak {
  std::string id;
  std::string session_id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::optional<std::string> request_id;
  std::int64_t version = 0;

  friend bool operator==(const PendingBreak&, const PendingBreak&) = default;
};

struct PendingRequest {
  std::string id;
  std::string session_id;
  std::string kind;
  std::string source;
  std::optional<std::string> note;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;
  std::int64_t version = 0;

  friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
};

// Agent, agent wait and machine are already emptied where the state does not
// send them; app and also_app are already cleaned.
struct PendingMinute {
  std::string session_id;
  std::int64_t minute_ms = 0;
  std::string state;
  std::optional<std::string> app;
  std::optional<std::string> site;
  bool game = false;
  std::optional<bool> input;
  std::optional<std::int64_t> active_seconds;
  std::optional<std::string> agent;
  std::optional<std::string> agent_wait;
  bool agent_remote = false;
  std::optional<std::string> machine;
  std::optional<std::string> also_app;
  std::optional<std::string> also_site;
  bool also_game = false;
  std::int64_t version = 0;

  friend bool operator==(const PendingMinute&, const PendingMinute&) = default;
};

struct PendingProjectSpan {
  std::string id;
  std::string session_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::int64_t version = 0;

  friend bool operator==(const PendingProjectSpan&, const PendingProjectSpan&) = default;
};

struct PendingUnusual {
  std::string id;
  std::string session_id;
  std::string reason;
  std::optional<std::string> detail;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms;
  std::int64_t version = 0;

  friend bool operator==(const PendingUnusual&, const PendingUnusual&) = default;
};

struct PendingAiUse {
  std::string session_id;
  std::int64_t bucket_ms = 0;
  std::string agent;
  std::string model;
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
  std::int64_t cache_write_1h = 0;
  std::int64_t reasoning = 0;
  std::int64_t limit_hits = 0;
  std::int64_t version = 0;

  friend bool operator==(const PendingAiUse&, const PendingAiUse&) = default;
};

// One sync batch; its JSON form is the batch part of the sync request body.
struct Pending {
  std::vector<PendingSession> sessions;
  std::vector<PendingBreak> breaks;
  std::vector<PendingRequest> requests;
  std::vector<PendingMinute> minutes;
  std::vector<PendingProjectSpan> project_spans;
  std::vector<PendingUnusual> unusual;
  std::vector<PendingAiUse> ai_use;
  std::int64_t notice_seq = 0;
  std::vector<PendingNote> notes;

  friend bool operator==(const Pending&, const Pending&) = default;
};

// Written with the keys in the order the server reads them; a null column is
// written as null, never left out. "notes" is left out when empty.
void to_json(tracker_core::json::Out& out, const PendingSession& row);
void to_json(tracker_core::json::Out& out, const PendingBreak& row);
void to_json(tracker_core::json::Out& out, const PendingRequest& row);
void to_json(tracker_core::json::Out& out, const PendingMinute& row);
void to_json(tracker_core::json::Out& out, const PendingProjectSpan& row);
void to_json(tracker_core::json::Out& out, const PendingUnusual& row);
void to_json(tracker_core::json::Out& out, const PendingAiUse& row);
void to_json(tracker_core::json::Out& out, const Pending& pending);

struct QueuedScreenshot {
  std::string id;
  std::string session_id;
  std::int64_t taken_ms = 0;
  std::vector<std::uint8_t> jpeg;
  std::vector<std::string> hidden;  // private names hidden in the picture

  friend bool operator==(const QueuedScreenshot&, const QueuedScreenshot&) = default;
};

}  // namespace quorvane_lib::store
