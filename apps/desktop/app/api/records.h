#pragma once
// The records the service answers with and the ones the application keeps.
//
// Reading is strict, whether the JSON comes from the network or from the
// meta table: keys in any order, matched exactly; unknown keys skipped; a
// listed key given twice, a missing required key, null where none is allowed
// or a value of the wrong type fails the record and everything that holds
// it. Writing is compact with the keys in declaration order and reads back
// to an equal record.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/day_rules.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/settings.h"

namespace quorvane_lib::api {

namespace json = tracker_core::json;

struct User {
  std::string id;
  std::string name;
  std::string email;
  std::string role;

  friend bool operator==(const User&, const User&) = default;
};

struct Team {
  std::string id;
  std::string name;

  friend bool operator==(const Team&, const Team&) = default;
};

// The service's answer to one break or meeting request of this device.
struct RequestAnswer {
  std::string id;
  std::string status;  // kept as given; no list of values is enforced

  friend bool operator==(const RequestAnswer&, const RequestAnswer&) = default;
};

struct ProjectOption {
  std::string id;
  std::string name;
  std::optional<std::string> client;
  // None when the service has none for it: the page draws no colour, and a
  // project without one never holds up the rest of the answer.
  std::optional<std::string> color;
  std::optional<std::string> space;
  bool read_only = false;

  friend bool operator==(const ProjectOption&, const ProjectOption&) = default;
};

struct TaskOption {
  std::string id;
  std::string project_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::int64_t> parent_number;

  friend bool operator==(const TaskOption&, const TaskOption&) = default;
};

struct Notice {
  std::string id;
  std::int64_t seq = 0;
  std::string text;
  std::string title;
  std::string url;

  friend bool operator==(const Notice&, const Notice&) = default;
};

// The paid AI tools to ask the user about, and the answers given so far.
struct AiSeats {
  std::map<std::string, std::string> answers;  // by tool id, in byte order
  std::vector<std::string> ask;

  friend bool operator==(const AiSeats&, const AiSeats&) = default;
};

// Passed to the page as it came.
struct OwnerPlan {
  std::string kind;
  std::string text;
  std::string action;
  std::string page;

  friend bool operator==(const OwnerPlan&, const OwnerPlan&) = default;
};

// The service's view of the signed-in device. A light answer ("light" true)
// carries only what changes often; its team, approver, settings, added
// time, projects, tasks, recognition points, AI seats and owner plan are not
// to be used.
struct ServerStatus {
  bool light = false;
  std::optional<std::vector<std::string>> notes_saved;
  User user;
  std::optional<Team> team;
  std::optional<std::string> approver;
  bool needs_consent = false;
  std::optional<tracker_core::Settings> settings;
  std::string server_time;  // ISO 8601 UTC as the service wrote it
  std::vector<RequestAnswer> requests;
  std::optional<std::vector<tracker_core::AddedTime>> added_today;
  std::optional<std::string> dashboard_url;
  std::vector<ProjectOption> projects;
  std::vector<TaskOption> tasks;
  std::vector<Notice> notices;
  std::optional<std::string> tolva;  // the recognition points: any JSON value, as compact JSON text
  AiSeats ai_seats;
  std::optional<std::string> setup;
  std::optional<OwnerPlan> owner_plan;

  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

bool read_json(json::Value v, User& out, std::string& err);
bool read_json(json::Value v, Team& out, std::string& err);
bool read_json(json::Value v, RequestAnswer& out, std::string& err);
bool read_json(json::Value v, ProjectOption& out, std::string& err);
bool read_json(json::Value v, TaskOption& out, std::string& err);
bool read_json(json::Value v, Notice& out, std::string& err);
bool read_json(json::Value v, AiSeats& out, std::string& err);
bool read_json(json::Value v, OwnerPlan& out, std::string& err);
bool read_json(json::Value v, ServerStatus& out, std::string& err);

// Reads the bytes of an answer body.
std::expected<ServerStatus, json::Error> read_server_status(std::string_view bytes);

void to_json(json::Out& out, const User& user);
void to_json(json::Out& out, const Team& team);
void to_json(json::Out& out, const OwnerPlan& plan);
// "answers" is always written, "ask" after it.
void to_json(json::Out& out, const AiSeats& seats);
// "parentNumber" is null without a parent.
void to_json(json::Out& out, const TaskOption& task);
// "client" is null when none; "space" is left out when none and "readOnly"
// when false.
void to_json(json::Out& out, const ProjectOption& project);

}  // namespace quorvane_lib::api
