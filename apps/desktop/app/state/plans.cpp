#include "apps/desktop/app/state/plans.h"

#include <utility>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "tracker-core/checked.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::state {
namespace {

using json::Out;
using json::Reader;
using base::lock;

constexpr std::string_view LOG_TARGET = "quorvane_lib::prompts";
constexpr std::int64_t MINUTE_MS = 60'000;

template <class T>
std::optional<T> read_or_none(store::Store& store, std::string_view key) {
  auto value = store.meta<T>(key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool flag_or(store::Store& store, std::string_view key, bool fallback) {
  return read_or_none<bool>(store, key).value_or(fallback);
}

void log_failure(std::string_view key, const store::DbError& error) {
  tracker_core::log::error(LOG_TARGET, "Couldn't save " + std::string(key) + ": " + error.text());
}

bool same_ascii_caseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool read_json(json::Value v, Timed& out, std::string& err) {
  if (!v.is_object()) {
    err = "not an object";
    return false;
  }
  Reader r(v);
  r.required("startedMs", out.started_ms).required("endsMs", out.ends_ms).optional("lunch", out.lunch);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(Out& out, const Timed& plan) {
  out = Out::object();
  out["startedMs"] = plan.started_ms;
  out["endsMs"] = plan.ends_ms;
  out["lunch"] = plan.lunch;
}

Plans::Loaded Plans::load(store::Store& store) {
  Loaded loaded;
  loaded.prompter = read_or_none<tracker_core::Prompter>(store, store::meta_key::prompter).value_or(tracker_core::Prompter{});
  // The text as it would be written now, so an unchanged memory of answers
  // is never written back.
  loaded.saved_prompter = store::detail::meta_json(loaded.prompter);
  loaded.break_plan = read_or_none<Timed>(store, store::meta_key::break_plan);
  loaded.meeting_plan = read_or_none<Timed>(store, store::meta_key::meeting_plan);
  loaded.meeting_notes =
      read_or_none<std::vector<std::string>>(store, store::meta_key::meeting_notes).value_or(std::vector<std::string>{});
  loaded.shortcuts = flag_or(store, store::meta_key::shortcuts, false);
  loaded.crash_reports = flag_or(store, store::meta_key::crash_reports, true);
  loaded.task_toasts = flag_or(store, store::meta_key::task_toasts, true);
  return loaded;
}

Plans::Plans(Loaded loaded)
    : prompter(base::Rank::Prompter, std::move(loaded.prompter)),
      saved_prompter(base::Rank::SavedPrompter, std::move(loaded.saved_prompter)),
      break_plan(base::Rank::BreakPlan, loaded.break_plan),
      meeting_plan(base::Rank::MeetingPlan, loaded.meeting_plan),
      meeting_notes(base::Rank::MeetingNotes, std::move(loaded.meeting_notes)),
      shortcuts(loaded.shortcuts),
      crash_reports(loaded.crash_reports),
      task_toasts(loaded.task_toasts) {}

namespace {

// The kept plan when it was made for the break or meeting open now.
template <class Open>
std::optional<Timed> plan_of_open(state::AppState& app, Open open, base::Guarded<std::optional<Timed>>& kept) {
  std::optional<std::int64_t> started;
  {
    auto engine = lock(app.engine);
    if (const auto& now = open(*engine)) started = now->started_ms;
  }
  if (!started) return std::nullopt;
  auto plan = lock(kept);
  if (*plan && (*plan)->started_ms == *started) return *plan;
  return std::nullopt;
}

}  // namespace

std::optional<Timed> break_plan(state::AppState& app) {
  return plan_of_open(app, [](const auto& engine) -> const auto& { return engine.open_break(); }, app.plans.break_plan);
}

std::optional<Timed> meeting_plan(state::AppState& app) {
  return plan_of_open(app, [](const auto& engine) -> const auto& { return engine.meeting(); }, app.plans.meeting_plan);
}

void time_meeting(state::AppState& app, std::optional<std::uint32_t> minutes, std::string_view note) {
  std::optional<Timed> plan;
  {
    auto engine = lock(app.engine);
    const auto& meeting = engine->meeting();
    if (meeting && meeting->started_ms && minutes && *minutes != 0) {
      const std::int64_t start = *meeting->started_ms;
      plan = Timed{start, tracker_core::checked::sat_add(start, tracker_core::checked::sat_mul<std::int64_t>(std::int64_t{*minutes}, MINUTE_MS)), false};
    }
  }
  app.plans.meeting_plan.set(plan);
  save(app, store::meta_key::meeting_plan, plan);

  const std::string trimmed(tracker_core::unicode::trim(note));
  if (trimmed.empty()) return;
  std::vector<std::string> notes;
  {
    auto kept = lock(app.plans.meeting_notes);
    std::erase_if(*kept, [&](const std::string& n) { return same_ascii_caseless(n, trimmed); });
    kept->insert(kept->begin(), trimmed);
    if (kept->size() > MAX_MEETING_NOTES) kept->resize(MAX_MEETING_NOTES);
    notes = *kept;
  }
  save(app, store::meta_key::meeting_notes, notes);
}

void save(state::AppState& app, std::string_view key, const std::optional<Timed>& plan) {
  auto store = lock(app.store);
  const auto ok = plan ? store->set_meta(key, *plan) : store->delete_meta(key);
  if (!ok) log_failure(key, ok.error());
}

void save(state::AppState& app, std::string_view key, bool flag) {
  auto store = lock(app.store);
  if (auto ok = store->set_meta(key, flag); !ok) log_failure(key, ok.error());
}

void save(state::AppState& app, std::string_view key, const std::vector<std::string>& texts) {
  auto store = lock(app.store);
  if (auto ok = store->set_meta(key, texts); !ok) log_failure(key, ok.error());
}

}  // namespace quorvane_lib::state
