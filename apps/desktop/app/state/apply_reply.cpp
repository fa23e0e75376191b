// AppState::apply_reply: makes the state and the database agree with one
// answer of the service. A light answer carries only what changes often
// (request statuses, the account without its team and approver, the
// dashboard address, the notices); the parts it leaves out are kept. A full
// answer also replaces the settings, recognition points, AI seats, owner
// plan, added time, projects and tasks, and ends the span of a project the
// company no longer offers.

#include <algorithm>
#include <utility>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"

namespace quorvane_lib::state {
namespace {

namespace key = store::meta_key;
constexpr std::string_view LOG_TARGET = "quorvane_lib::state";

void log_error(std::string_view prefix, const store::DbError& error) {
  tracker_core::log::error(LOG_TARGET, std::string(prefix) + error.text());
}

// Writes the account's keys in order, stopping at the first failure.
store::Done save_account(store::Store& s, const Account& account, const tracker_core::Settings* settings,
                           std::int64_t offset) {
  TRY(s.set_meta(key::account, account));
  TRY(s.set_meta(key::last_user_id, account.user.id));
  if (settings) TRY(s.set_meta(key::settings, *settings));
  TRY(s.set_meta(key::clock_offset_ms, offset));
  return {};
}

// The account after an answer; a light one keeps the team and approver of
// the account held (current) when there is one.
Account next_account(api::ServerStatus& status, const std::optional<Account>& current) {
  Account next;
  if (!status.light) {
    next.team = std::move(status.team);
    next.approver = std::move(status.approver);
  } else if (current) {
    next.team = current->team;
    next.approver = current->approver;
  }
  next.user = std::move(status.user);
  next.needs_consent = status.needs_consent;
  next.dashboard_url = status.dashboard_url;
  return next;
}

void save_request_statuses(store::Store& s, std::vector<api::RequestAnswer>& answers) {
  std::vector<std::pair<std::string, std::string>> statuses;
  statuses.reserve(answers.size());
  for (auto& answer : answers) statuses.emplace_back(std::move(answer.id), std::move(answer.status));
  if (auto ok = s.set_request_statuses(statuses); !ok) log_error("Couldn't save the manager's answers: ", ok.error());
}

// What only a full answer carries and the store keeps: the recognition
// points (a value that does not parse is dropped), the AI seats and the
// time added on the website.
void save_full_parts(store::Store& s, const api::ServerStatus& status) {
  store::Done ok;
  if (status.tolva) {
    auto value = tracker_core::json::Out::parse(*status.tolva, nullptr, false);
    ok = value.is_discarded() ? s.delete_meta(key::tolva) : s.set_meta(key::tolva, value);
  } else {
    ok = s.delete_meta(key::tolva);
  }
  if (!ok) log_error("Couldn't save today's star: ", ok.error());
  if (auto saved = s.set_meta(key::ai_seats, status.ai_seats); !saved)
    log_error("Couldn't save how the AI tools are paid for: ", saved.error());
  if (status.added_today) {
    if (auto saved = s.set_meta(key::added_today, *status.added_today); !saved)
      log_error("Couldn't save what was added on the website: ", saved.error());
  }
}

// A project the company no longer offers ends its span, with a note that
// names it.
void end_dropped_project(AppState& app, const std::vector<api::ProjectOption>& offered) {
  std::optional<std::string> dropped;
  std::vector<tracker_core::Change> ended;
  {
    auto e = lock(app.engine);
    const auto& span = e->span();
    if (span && std::ranges::none_of(offered, [&](const api::ProjectOption& p) { return p.id == span->project_id; })) {
      dropped = span->project_id;
      ended = e->set_project(app.now_ms(), std::nullopt, std::nullopt);
    }
  }
  if (!dropped) return;
  app.record(ended);
  std::string note = "The project you were working on is no longer available";
  if (auto old = app.project(*dropped)) note = old->name + " is no longer available";
  app.project_note.set(std::move(note));
  app.sync_wake.set();
}

// The projects and tasks offered, each stored and then held.
void keep_offers(AppState& app, std::vector<api::ProjectOption> projects, std::vector<api::TaskOption> tasks) {
  {
    auto s = lock(app.store);
    if (auto ok = s->set_meta(key::projects, projects); !ok) log_error("Couldn't save the projects: ", ok.error());
  }
  app.projects.set(std::move(projects));
  {
    auto s = lock(app.store);
    if (auto ok = s->set_meta(key::tasks, tasks); !ok) log_error("Couldn't save the tasks: ", ok.error());
  }
  app.tasks.set(std::move(tasks));
}

}  // namespace

void AppState::apply_reply(std::optional<std::int64_t> offset, api::ServerStatus status) {
  const bool full = !status.light;
  const std::optional<std::string> setup = status.setup;

  if (offset) clock_offset_ms.store(*offset, std::memory_order_relaxed);
  save_request_statuses(*lock(store), status.requests);

  Account next = next_account(status, full ? std::nullopt : account.get());
  const bool new_settings = full && status.settings.has_value();
  if (new_settings) lock(engine)->set_settings(*status.settings);
  {
    auto s = lock(store);
    if (auto ok = save_account(*s, next, new_settings ? &*status.settings : nullptr,
                               clock_offset_ms.load(std::memory_order_relaxed));
        !ok)
      log_error("Couldn't save the account: ", ok.error());
    if (status.dashboard_url) {
      if (auto ok = s->set_meta(key::dashboard_url, *status.dashboard_url); !ok)
        log_error("Couldn't save the website's address: ", ok.error());
    }
    if (full) {
      save_full_parts(*s, status);
      owner_plan.set(std::move(status.owner_plan));
    }
  }

  account.set(std::move(next));
  notices.set(std::move(status.notices));

  if (!full) {
    if (full_answer.ask_if_changed(setup)) sync_wake.set();
    return;
  }

  tolva.set(std::move(status.tolva));
  ai_seats.set(std::move(status.ai_seats));
  end_dropped_project(*this, status.projects);
  keep_offers(*this, std::move(status.projects), std::move(status.tasks));
  full_answer.came_with(setup);
}

}  // namespace quorvane_lib::state
