#include "apps/desktop/app/api/records.h"

#include "tracker-core/json.h"
#include "tracker-core/json_records.h"

namespace quorvane_lib::api {
namespace {

using json::Out;
using json::Reader;
using json::is_record;
using json::done;

// Any JSON value, kept as compact text; null gives none.
void read_raw(Reader& r, std::string_view key, std::optional<std::string>& out) {
  if (!r.ok()) return;
  const auto v = r.find(key);
  if (!r.ok() || !v || v->is_null()) return;
  out = simdjson::minify(*v);
}

// An object of texts; a tool id given twice keeps its later answer.
void read_answers(Reader& r, std::map<std::string, std::string>& out) {
  if (!r.ok()) return;
  const auto v = r.find("answers");
  if (!r.ok() || !v) return;
  simdjson::dom::object object;
  if (v->get_object().get(object)) {
    r.fail("key \"answers\": not an object");
    return;
  }
  for (auto field : object) {
    if (!field.value.is_string()) {
      r.fail("key \"answers\": key \"" + std::string(field.key) + "\": not a string");
      return;
    }
    out[std::string(field.key)] = std::string(field.value.get_string().value_unsafe());
  }
}

}  // namespace

bool read_json(json::Value v, User& out, std::string& err) {
  if (!is_record(v, "User", err)) return false;
  Reader r(v);
  r.required("id", out.id).required("name", out.name).required("email", out.email).required("role", out.role);
  return done(r, err);
}

bool read_json(json::Value v, Team& out, std::string& err) {
  if (!is_record(v, "Team", err)) return false;
  Reader r(v);
  r.required("id", out.id).required("name", out.name);
  return done(r, err);
}

bool read_json(json::Value v, RequestAnswer& out, std::string& err) {
  if (!is_record(v, "RequestAnswer", err)) return false;
  Reader r(v);
  r.required("id", out.id).required("status", out.status);
  return done(r, err);
}

bool read_json(json::Value v, ProjectOption& out, std::string& err) {
  if (!is_record(v, "ProjectOption", err)) return false;
  Reader r(v);
  r.required("id", out.id)
      .required("name", out.name)
      .optional("client", out.client)
      .optional("color", out.color)
      .optional("space", out.space)
      .optional("readOnly", out.read_only);
  return done(r, err);
}

bool read_json(json::Value v, TaskOption& out, std::string& err) {
  if (!is_record(v, "TaskOption", err)) return false;
  Reader r(v);
  r.required("id", out.id)
      .required("projectId", out.project_id)
      .required("number", out.number)
      .required("title", out.title)
      .optional("parentNumber", out.parent_number);
  return done(r, err);
}

bool read_json(json::Value v, Notice& out, std::string& err) {
  if (!is_record(v, "Notice", err)) return false;
  Reader r(v);
  r.required("id", out.id)
      .required("seq", out.seq)
      .required("text", out.text)
      .required("title", out.title)
      .required("url", out.url);
  return done(r, err);
}

bool read_json(json::Value v, AiSeats& out, std::string& err) {
  if (!is_record(v, "AiSeats", err)) return false;
  Reader r(v);
  read_answers(r, out.answers);
  r.optional("ask", out.ask);
  return done(r, err);
}

bool read_json(json::Value v, OwnerPlan& out, std::string& err) {
  if (!is_record(v, "OwnerPlan", err)) return false;
  Reader r(v);
  r.required("kind", out.kind).required("text", out.text).required("action", out.action).required("page", out.page);
  return done(r, err);
}

bool read_json(json::Value v, ServerStatus& out, std::string& err) {
  if (!is_record(v, "ServerStatus", err)) return false;
  Reader r(v);
  r.optional("light", out.light)
      .optional("notesSaved", out.notes_saved)
      .required("user", out.user)
      .optional("team", out.team)
      .optional("approver", out.approver)
      .required("needsConsent", out.needs_consent)
      .optional("settings", out.settings)
      .required("serverTime", out.server_time)
      .optional("requests", out.requests)
      .optional("addedToday", out.added_today)
      .optional("dashboardUrl", out.dashboard_url)
      .optional("projects", out.projects)
      .optional("tasks", out.tasks)
      .optional("notices", out.notices);
  read_raw(r, "tolva", out.tolva);
  r.optional("aiSeats", out.ai_seats).optional("setup", out.setup).optional("ownerPlan", out.owner_plan);
  return done(r, err);
}

std::expected<ServerStatus, json::Error> read_server_status(std::string_view bytes) {
  return json::parse<ServerStatus>(bytes);
}

void to_json(Out& out, const User& u) {
  out = Out::object();
  out["id"] = u.id;
  out["name"] = u.name;
  out["email"] = u.email;
  out["role"] = u.role;
}

void to_json(Out& out, const Team& t) {
  out = Out::object();
  out["id"] = t.id;
  out["name"] = t.name;
}

void to_json(Out& out, const OwnerPlan& p) {
  out = Out::object();
  out["kind"] = p.kind;
  out["text"] = p.text;
  out["action"] = p.action;
  out["page"] = p.page;
}

void to_json(Out& out, const AiSeats& s) {
  out = Out::object();
  Out answers = Out::object();
  for (const auto& [tool, answer] : s.answers) answers[tool] = answer;
  out["answers"] = std::move(answers);
  out["ask"] = s.ask;
}

void to_json(Out& out, const TaskOption& t) {
  out = Out::object();
  out["id"] = t.id;
  out["projectId"] = t.project_id;
  out["number"] = t.number;
  out["title"] = t.title;
  out["parentNumber"] = json::or_null(t.parent_number);
}

void to_json(Out& out, const ProjectOption& p) {
  out = Out::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["client"] = json::or_null(p.client);
  out["color"] = json::or_null(p.color);
  if (p.space) out["space"] = *p.space;
  if (p.read_only) out["readOnly"] = true;
}

}  // namespace quorvane_lib::api
