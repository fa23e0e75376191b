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

}  // namespace

void AppState::apply_reply(std::optional<std::int64_t> offset, api::ServerStatus status) {
  const bool full = !status.light;
  const std::optional<std::string> setup = status.setup;

  if (offset) clock_offset_ms.store(*offset, std::memory_order_relaxed);

  {
    std::vector<std::pair<std::string, std::string>> statuses;
    statuses.reserve(status.requests.size());
    for (auto& answer : status.requests) statuses.emplace_back(std::move(answer.id), std::move(answer.status));
    auto s = lock(store);
    if (auto ok = s->set_request_statuses(statuses); !ok) log_error("Couldn't save the manager's answers: ", ok.error());
  }

  Account next;
  if (full) {
    next.team = std::move(status.team);
    next.approver = std::move(status.approver);
  } else {
    auto current = lock(account);
    if (*current) {
      next.team = (*current)->team;
      next.approver = (*current)->approver;
    }
  }
  next.user = std::move(status.user);
  next.needs_consent = status.needs_consent;
  next.dashboard_url = status.dashboard_url;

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
      store::Done ok;
      if (status.tolva) {
        auto value = tracker_core::json::Out::parse(*status.tolva, nullptr, false);
        ok = value.is_discarded() ? s->delete_meta(key::tolva) : s->set_meta(key::tolva, value);
      } else {
        ok = s->delete_meta(key::tolva);
      }
      if (!ok) log_error("Couldn't save today's star: ", ok.error());
      if (auto saved = s->set_meta(key::ai_seats, status.ai_seats); !saved)
        log_error("Couldn't save how the AI tools are paid for: ", saved.error());
      owner_plan.set(std::move(status.owner_plan));
      if (status.added_today) {
        if (auto saved = s->set_meta(key::added_today, *status.added_today); !saved)
          log_error("Couldn't save what was added on the website: ", saved.error());
      }
    }
  }

  account.set(std::move(next));
  notices.set(std::move(status.notices));

  if (!full) {
    if (full_answer.ask_if_changed(setup)) sync_wake.notify();
    return;
  }

  tolva.set(std::move(status.tolva));
  ai_seats.set(std::move(status.ai_seats));

  // A project the company no longer offers ends its span.
  std::optional<std::string> dropped;
  std::vector<tracker_core::Change> ended;
  {
    auto e = lock(engine);
    const auto& span = e->span();
    if (span && std::none_of(status.projects.begin(), status.projects.end(),
                             [&](const api::ProjectOption& p) { return p.id == span->project_id; })) {
      dropped = span->project_id;
      ended = e->set_project(now_ms(), std::nullopt, std::nullopt);
    }
  }
  if (dropped) {
    record(ended);
    std::string note = "The project you were working on is no longer available";
    if (auto old = project(*dropped)) note = old->name + " is no longer available";
    project_note.set(std::move(note));
    sync_wake.notify();
  }

  {
    auto s = lock(store);
    if (auto ok = s->set_meta(key::projects, status.projects); !ok) log_error("Couldn't save the projects: ", ok.error());
  }
  projects.set(std::move(status.projects));
  {
    auto s = lock(store);
    if (auto ok = s->set_meta(key::tasks, status.tasks); !ok) log_error("Couldn't save the tasks: ", ok.error());
  }
  tasks.set(std::move(status.tasks));

  full_answer.came_with(setup);
}

}  // namespace quorvane_lib::state
