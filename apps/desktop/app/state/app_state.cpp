#include "apps/desktop/app/state/app_state.h"

#include <algorithm>
#include <utility>

#include "apps/desktop/app/store/meta.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/requests.h"

namespace quorvane_lib::state {
namespace {

using tracker_core::checked::sat_add;
namespace log = tracker_core::log;
namespace key = store::meta_key;

constexpr std::string_view LOG_TARGET = "quorvane_lib::state";

void log_error(std::string_view prefix, const store::DbError& error) {
  log::error(LOG_TARGET, std::string(prefix) + error.text());
}

// A meta value, its default when missing or unreadable; only a database
// failure fails.
template <class T>
std::expected<T, LoadError> read_meta(store::Store& store, std::string_view name, T fallback) {
  auto value = store.meta<T>(name);
  if (!value) return std::unexpected(LoadError{"Couldn't read " + std::string(name) + ": " + value.error().text()});
  return value->has_value() ? std::move(**value) : std::move(fallback);
}

// "tolva" as compact JSON text, or none.
std::expected<std::optional<std::string>, LoadError> read_raw_meta(store::Store& store, std::string_view name) {
  auto value = store.meta<tracker_core::json::Out>(name);
  if (!value) return std::unexpected(LoadError{"Couldn't read " + std::string(name) + ": " + value.error().text()});
  if (!*value) return std::optional<std::string>{};
  return std::optional<std::string>{tracker_core::json::write(**value)};
}

// An object of tool id to a whole number; anything else reads as empty.
std::map<std::string, std::int64_t> seats_from(const std::optional<tracker_core::json::Out>& value) {
  std::map<std::string, std::int64_t> out;
  if (!value || !value->is_object()) return out;
  for (const auto& [tool, at] : value->items()) {
    if (!at.is_number_integer()) return {};
    if (at.is_number_unsigned() && at.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    out[tool] = at.get<std::int64_t>();
  }
  return out;
}

tracker_core::json::Out seats_json(const std::map<std::string, std::int64_t>& seats) {
  tracker_core::json::Out out = tracker_core::json::Out::object();
  for (const auto& [tool, at] : seats) out[tool] = at;
  return out;
}

}  // namespace

struct AppState::Parts {
  const tracker_core::Clock* clock = nullptr;
  tracker_core::IdSource* ids = nullptr;
  tracker_core::Settings settings;
  tracker_core::OpenWork open;
  std::optional<store::Store> store;
  std::optional<Account> account;
  std::int64_t clock_offset_ms = 0;
  std::vector<api::ProjectOption> projects;
  std::vector<api::TaskOption> tasks;
  Picks picks;
  std::optional<std::string> tolva;
  api::AiSeats ai_seats;
  std::map<std::string, std::int64_t> seats_later;
  Plans::Loaded plans;
  notes::Notes::Loaded notes;
  SyncInfo sync_info;
  api::ApiConfig api;
  std::string device_name;
  std::string version;
};

AppState::AppState(Parts p)
    : engine(base::Rank::Engine, std::move(p.settings), std::move(p.open), *p.clock, *p.ids),
      store(base::Rank::Store, std::move(*p.store)),
      clock_offset_ms(p.clock_offset_ms),
      api(std::move(p.api)),
      full_answer(*p.clock),
      device_name(std::move(p.device_name)),
      version(std::move(p.version)),
      plans(std::move(p.plans)),
      notes(std::move(p.notes)),
      clock_(p.clock),
      ids_(p.ids) {
  account.unguarded() = std::move(p.account);
  sync_info.unguarded() = std::move(p.sync_info);
  projects.unguarded() = std::move(p.projects);
  tasks.unguarded() = std::move(p.tasks);
  picks.unguarded() = std::move(p.picks);
  tolva.unguarded() = std::move(p.tolva);
  ai_seats.unguarded() = std::move(p.ai_seats);
  seats_later.unguarded() = std::move(p.seats_later);
}

std::expected<std::shared_ptr<AppState>, LoadError> AppState::load(const LoadSetup& setup) {
  if (setup.data_folder.empty()) return std::unexpected(LoadError{"No folder for the application's data"});
  // The folder holds screenshots, program names, sites and notes: it is
  // made readable by the user alone.
  if (auto made = tracker_core::file::make_private_folder(setup.data_folder); !made)
    return std::unexpected(LoadError{"Couldn't create the data folder: " + made.error().message()});
  auto opened = store::Store::open(setup.data_folder / DB_FILE);
  if (!opened) return std::unexpected(LoadError{"Couldn't open the database: " + opened.error().text()});

  Parts p;
  p.clock = setup.clock ? setup.clock : &api::SystemNowClock::instance();
  p.ids = setup.ids ? setup.ids : &tracker_core::RandomIds::instance();
  p.store.emplace(std::move(*opened));
  store::Store& db = *p.store;

  p.settings = TRY(read_meta(db, key::settings, tracker_core::Settings{}));
  p.account = TRY(read_meta(db, key::account, std::optional<Account>{}));
  p.clock_offset_ms = TRY(read_meta<std::int64_t>(db, key::clock_offset_ms, 0));
  p.projects = TRY(read_meta(db, key::projects, std::vector<api::ProjectOption>{}));
  p.tasks = TRY(read_meta(db, key::tasks, std::vector<api::TaskOption>{}));
  p.picks = TRY(read_meta(db, key::project_picks, Picks{}));
  p.tolva = TRY(read_raw_meta(db, key::tolva));
  p.ai_seats = TRY(read_meta(db, key::ai_seats, api::AiSeats{}));
  {
    auto later = db.meta<tracker_core::json::Out>(key::ai_seats_later);
    if (!later) return std::unexpected(LoadError{"Couldn't read aiSeatsLater: " + later.error().text()});
    p.seats_later = seats_from(*later);
  }

  auto open = db.open_session();
  if (!open) return std::unexpected(LoadError{"Couldn't read the open work: " + open.error().text()});
  p.open = std::move(*open);

  p.plans = Plans::load(db);
  const std::int64_t now = sat_add(p.clock->wall_ms(), p.clock_offset_ms);
  p.notes = notes::Notes::load(db, p.settings.schedule.day_start_ms(now));
  p.sync_info.count_waiting(db);

  p.api = setup.api ? *setup.api : api::ApiConfig::from_environment();
  p.device_name = setup.device_name;
  p.version = setup.version;

  std::shared_ptr<AppState> app(new AppState(std::move(p)));

  // Work left open too long by the last run ends now.
  std::vector<tracker_core::Change> ended;
  {
    auto engine = lock(app->engine);
    ended = engine->check_auto_end(app->now_ms());
  }
  app->record(ended);
  app->note_end(ended, notes::EndCause::Closed);
  return app;
}

std::int64_t AppState::now_ms() const {
  return sat_add(clock_->wall_ms(), clock_offset_ms.load(std::memory_order_relaxed));
}

void AppState::record(std::span<const tracker_core::Change> changes) {
  auto e = lock(engine);
  auto s = lock(store);
  if (auto ok = s->apply(changes); !ok) {
    log_error("Couldn't save work records: ", ok.error());
    lock(sync_info)->note_save_failed();
  }
  if (const auto& session = e->session()) {
    if (auto ok = s->save_progress(*session, e->last_input()); !ok) log_error("Couldn't save progress: ", ok.error());
  }
  if (!changes.empty()) lock(sync_info)->count_waiting(*s);
}

bool AppState::is_working() { return lock(engine)->session().has_value(); }

std::optional<api::ProjectOption> AppState::project(std::string_view id) {
  auto list = lock(projects);
  for (const auto& p : *list)
    if (p.id == id) return p;
  return std::nullopt;
}

bool AppState::has_task(std::string_view project_id, std::string_view task_id) {
  auto list = lock(tasks);
  return std::any_of(list->begin(), list->end(),
                     [&](const api::TaskOption& t) { return t.id == task_id && t.project_id == project_id; });
}

bool AppState::project_required() {
  const bool required = lock(engine)->settings().require_project;
  return required && !lock(projects)->empty();
}

std::optional<std::string> AppState::last_project() {
  const std::optional<std::string> last = lock(picks)->last;
  if (!last || !project(*last)) return std::nullopt;
  return last;
}

std::vector<api::ProjectOption> AppState::projects_by_recent_use() {
  std::vector<api::ProjectOption> list = projects.get();
  auto p = lock(picks);
  const auto& recent = p->recent;
  auto rank = [&](const api::ProjectOption& project) {
    return static_cast<std::size_t>(std::find(recent.begin(), recent.end(), project.id) - recent.begin());
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return list;
}

void AppState::remember_pick(const std::optional<std::string>& project_id) {
  auto p = lock(picks);
  p->pick(project_id);
  auto s = lock(store);
  if (auto ok = s->set_meta(key::project_picks, *p); !ok) log_error("Couldn't save the project choice: ", ok.error());
}

std::int64_t AppState::free_break_left_ms() {
  const std::int64_t now = now_ms();
  std::int64_t day_start = 0;
  std::uint32_t free_minutes = 0;
  {
    auto e = lock(engine);
    day_start = e->settings().schedule.day_start_ms(now);
    free_minutes = e->settings().free_break_minutes;
  }
  auto s = lock(store);
  std::vector<tracker_core::Break> breaks;
  if (auto read = s->breaks_since(day_start)) {
    breaks = std::move(*read);
  } else {
    log_error("Couldn't read today's breaks: ", read.error());
  }
  if (auto added = s->added_today()) {
    for (const auto& item : *added)
      if (auto b = item.free_break()) breaks.push_back(std::move(*b));
  } else {
    log_error("Couldn't read the breaks added on the website: ", added.error());
  }
  return tracker_core::requests::free_break_left_ms(breaks, free_minutes, day_start, now);
}

std::vector<store::RequestView> AppState::requests() {
  const std::int64_t now = now_ms();
  const std::int64_t day_start = lock(engine)->settings().schedule.day_start_ms(now);
  auto read = lock(store)->requests_since(day_start);
  if (!read) {
    log_error("Couldn't read requests: ", read.error());
    return {};
  }
  return std::move(*read);
}

store::Today AppState::today() {
  const std::int64_t now = now_ms();
  std::int64_t day_start = 0;
  store::TodayOptions options;
  {
    auto e = lock(engine);
    const auto& settings = e->settings();
    day_start = settings.schedule.day_start_ms(now);
    options.now_ms = now;
    options.agent_work_minutes = settings.agent_work_minutes;
    options.agent_seconds = settings.agent_seconds_on(now);
    options.meeting_auto = settings.meeting_auto_minutes != 0;
  }
  auto read = lock(store)->today(day_start, options);
  if (!read) {
    log_error("Couldn't read today's records: ", read.error());
    store::Today empty;
    empty.unreadable = true;
    return empty;
  }
  return std::move(*read);
}

std::string AppState::website() {
  {
    auto a = lock(account);
    if (*a && (*a)->dashboard_url) return *(*a)->dashboard_url;
  }
  {
    auto stored = lock(store)->meta<std::string>(key::dashboard_url);
    if (stored && *stored) return std::move(**stored);
  }
  return api::dashboard_of_build();
}

bool AppState::reads_agent_logs(bool wanted) {
  if (!wanted) return false;
  {
    auto a = lock(account);
    if (!*a || (*a)->needs_consent) return false;
  }
  return lock(sync_info)->last_synced_ms.has_value();
}

bool AppState::note_end(std::span<const tracker_core::Change> changes, notes::EndCause cause) {
  const std::int64_t now = now_ms();
  std::int64_t day_start = 0;
  std::uint32_t idle_minutes = 0;
  {
    auto e = lock(engine);
    day_start = e->settings().schedule.day_start_ms(now);
    idle_minutes = e->settings().auto_end_minutes;
  }
  // The session's end ends work as the person would; the others end it by
  // themselves.
  const bool session_end = cause == notes::EndCause::Shutdown || cause == notes::EndCause::LoggedOut ||
                           cause == notes::EndCause::Stopped;
  const auto wanted = session_end ? tracker_core::EndReason::Ended : tracker_core::EndReason::AutoEnded;
  for (const auto& change : changes) {
    const auto* session = std::get_if<tracker_core::Session>(&change);
    if (!session || session->end_reason != wanted || !session->ended_ms || session->last_activity_ms < day_start)
      continue;
    auto s = lock(store);
    notes.set_auto_ended(*s, notes::AutoEnded{*session->ended_ms, idle_minutes, day_start, cause});
    return true;
  }
  return false;
}

void AppState::forget_auto_end() {
  auto s = lock(store);
  notes.set_auto_ended(*s, std::nullopt);
}

void AppState::signed_out_by_server(std::optional<std::int64_t> day_ended_ms) {
  const std::int64_t now = now_ms();
  auto s = lock(store);
  notes.set_signed_out(*s, notes::SignedOut{now, day_ended_ms});
}

void AppState::forget_signed_out() {
  auto s = lock(store);
  notes.set_signed_out(*s, std::nullopt);
}

void AppState::forget_account(UnsentScreenshots screenshots) {
  account.set(std::nullopt);
  full_answer.ask();
  tolva.set(std::nullopt);
  ai_seats.set(api::AiSeats{});
  seats_later.set({});
  auto s = lock(store);
  for (std::string_view name :
       {key::account, key::tolva, key::ai_seats, key::ai_seats_later, key::added_today, key::note_draft})
    (void)s->delete_meta(name);  // a key that stays is read again only after a sign-in replaces it
  notes.set_auto_ended(*s, std::nullopt);
  if (screenshots == UnsentScreenshots::Keep) return;
  if (auto ok = s->forget_screenshots(); !ok) log_error("Couldn't forget the screenshots not yet sent: ", ok.error());
}

void AppState::reset_engine() {
  // Built outside the lock, so the tracker thread sees the old engine or
  // the new one, never half of either.
  tracker_core::Settings settings = lock(engine)->settings();
  tracker_core::Engine fresh(std::move(settings), tracker_core::OpenWork{}, *clock_, *ids_);
  *lock(engine) = std::move(fresh);
}

void AppState::forget_projects() {
  projects.set({});
  picks.set(Picks{});
  project_note.set(std::nullopt);
  plans.meeting_notes.set({});
  auto s = lock(store);
  for (std::string_view name : {key::projects, key::project_picks, key::meeting_notes}) {
    if (auto ok = s->delete_meta(name); !ok) {
      log_error("Couldn't forget the projects: ", ok.error());
      break;
    }
  }
}

void AppState::seat_answered(const std::string& tool_id, const std::string& answer) {
  auto seats = lock(ai_seats);
  seats->answers[tool_id] = answer;
  std::erase(seats->ask, tool_id);
  auto s = lock(store);
  if (auto ok = s->set_meta(key::ai_seats, *seats); !ok)
    log_error("Couldn't save how the AI tools are paid for: ", ok.error());
}

void AppState::ask_seat_later(const std::string& tool_id, std::int64_t at_ms) {
  auto later = lock(seats_later);
  (*later)[tool_id] = at_ms;
  auto s = lock(store);
  if (auto ok = s->set_meta(key::ai_seats_later, seats_json(*later)); !ok)
    log_error("Couldn't save when to ask again: ", ok.error());
}

}  // namespace quorvane_lib::state
