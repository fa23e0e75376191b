#include "apps/desktop/app/updates/task/task.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/events/events.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::updates {
namespace {

namespace fs = std::filesystem;
namespace file = tracker_core::file;
namespace log = tracker_core::log;
namespace meta_key = store::meta_key;
using base::lock;
using tracker_core::checked::sat_add;
using tracker_core::checked::sat_sub;

constexpr std::string_view TARGET = "quorvane_lib::updates";

constexpr std::int64_t RECENT_END_MS = 900'000;
constexpr std::int64_t RECENT_WAKE_MS = 180'000;
constexpr std::int64_t RECENT_ASK_MS = 900'000;
constexpr std::int64_t WAITED_LONG_MS = 259'199'999;

constexpr std::int64_t ns(std::chrono::nanoseconds d) { return d.count(); }

std::mutex tools_mutex;
Tools process_tools;

// The install notice's time passes for real; the task's loop has a pause of
// its own.
tracker_core::threads::RealPause REAL_PAUSE;

// A stamp above 0 at most bound before now; one in the future (a clock set
// back) is not recent.
bool recent(std::int64_t now, std::int64_t stamp, std::int64_t bound) {
  if (stamp <= 0) return false;
  const std::int64_t since = sat_sub(now, stamp);
  return since >= 0 && since <= bound;
}

std::int64_t distance(std::int64_t a, std::int64_t b) {
  const std::int64_t d = sat_sub(a, b);
  return d < 0 ? sat_sub(std::int64_t{0}, d) : d;
}

template <class T>
std::optional<T> read_meta(state::AppState& app, std::string_view key) {
  auto read = lock(app.store)->meta<T>(key);
  if (!read) return std::nullopt;  // a read error counts as no record
  return std::move(*read);
}

void publish(ShellPort& shell, state::AppState& app) { actions::publish(shell, app); }

Context context(ShellPort& shell, state::AppState& app) {
  return state::update_context(app, [&shell, &app] { publish(shell, app); });
}

fs::path folder_from(const char* xdg, std::string_view fallback_under_home, std::string_view identifier,
                     std::string& error) {
  if (const char* v = std::getenv(xdg); v && *v && fs::path(v).is_absolute()) return fs::path(v) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute()) {
    error = "no home folder";
    return {};
  }
  return fs::path(home) / fallback_under_home / identifier;
}

}  // namespace

void set_tools(Tools tools) {
  std::lock_guard l(tools_mutex);
  process_tools = std::move(tools);
}

Tools tools() {
  std::lock_guard l(tools_mutex);
  return process_tools;
}

// --- Install rules --------------------------------------------------------------

std::int64_t install_retry_wait_ms(std::uint32_t count) {
  if (count <= 1) return 43'200'000;
  if (count == 2) return 259'200'000;
  return 604'800'000;
}

std::optional<InstallReasons> installs(state::AppState& app) {
  Updates& u = app.updates;
  std::optional<std::pair<std::string, std::int64_t>> ready;  // version, since
  {
    const auto held = lock(u.ready);
    if (*held) ready.emplace((*held)->version, (*held)->since_ms);
  }
  const bool quitting = u.quitting.load();
  const auto waiting = read_meta<Waiting>(app, meta_key::update_waiting);
  const auto attempt = read_meta<plan::Attempt>(app, meta_key::update_attempt);
  const bool working = app.is_working();
  const bool shutting_down = u.shutting_down.load();
  const std::int64_t work_ended = u.work_ended_ms.load();
  const std::int64_t woke = u.woke_ms.load();
  const std::int64_t asked = u.asked_ms.load();
  const std::int64_t now = app.now_ms();

  InstallReasons r;
  r.work_just_ended = recent(now, work_ended, RECENT_END_MS);
  r.kept_before_wake = ready && recent(now, woke, RECENT_WAKE_MS) && ready->second < woke;
  r.asked = recent(now, asked, RECENT_ASK_MS);
  r.waited_long = waiting && waiting->from == app.version && sat_sub(now, waiting->since_ms) > WAITED_LONG_MS;
  r.retry_wait = ready && attempt && attempt->from == app.version && attempt->to == ready->first &&
                 distance(now, attempt->last_ms) < install_retry_wait_ms(attempt->count);

  if (!ready || quitting || working || shutting_down) return std::nullopt;
  if (r.asked) return r;
  if (!r.retry_wait && (r.work_just_ended || r.kept_before_wake || r.waited_long)) return r;
  return std::nullopt;
}

LaunchOutcome launch(ShellPort& shell, state::AppState& app, const Tools& tools, const Offer& offer,
                     Restart restart) {
  Updates& u = app.updates;
  if (u.launching.exchange(true)) return LaunchOutcome::Nothing;
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{u.launching};

  std::string bytes;
  {
    const auto ready = lock(u.ready);
    if (!*ready || (*ready)->version != offer.version) return LaunchOutcome::Nothing;
    if (const auto* memory = std::get_if<Ready::Memory>(&(*ready)->package)) {
      bytes = memory->bytes;
    } else {
      const auto& path = std::get<Ready::File>((*ready)->package).path;
      const auto opened = file::open_read(path, file::Follow::Yes);
      auto read = opened ? file::read_all(*opened, plan::MAX_PACKAGE_BYTES)
                         : file::Result<std::string>(std::unexpected(opened.error()));
      if (!read) {
        log::warn(TARGET, "Version " + offer.version + " can't be read from its file: " + read.error().message());
        return LaunchOutcome::Unusable;
      }
      bytes = std::move(*read);
    }
  }

  if (!tools.update_key) {
    log::warn(TARGET, "The app's update key is missing: nothing installs");
    return LaunchOutcome::Nothing;
  }
  if (const auto problem = plan::verified(bytes, offer.signature, *tools.update_key)) {
    log::warn(TARGET, "Version " + offer.version + " isn't installed from its file: " + *problem);
    return LaunchOutcome::Unusable;
  }
  // Refused at every try, however long it waits: it goes, and its offer
  // with it.
  if (auto why = tools.updater->cannot_run(bytes)) {
    let_go_for_good(shell, app, offer, std::move(*why));
    let_go(context(shell, app));
    return LaunchOutcome::CantRun;
  }

  // Kept before the tests below, so a launch that stops there leaves them;
  // they show only once the running version matches.
  const store::Done noted = lock(app.store)->set_meta(
      meta_key::whats_new, WhatsNew{.version = offer.version, .notes = offer.notes.value_or(""), .seen = false});
  if (!noted) log::warn(TARGET, "Couldn't keep the notes of version " + offer.version + ": " + noted.error().text());

  {
    // Held until the install returns: work cannot start meanwhile.
    auto engine = lock(app.engine);
    const bool power_off = tools.power_off_announced && tools.power_off_announced();
    if (u.shutting_down.load() || power_off || engine->session()) return LaunchOutcome::Nothing;

    std::optional<plan::Attempt> previous;
    {
      auto store = lock(app.store);
      if (auto read = store->meta<plan::Attempt>(meta_key::update_attempt)) previous = std::move(*read);
      const store::Done kept = store->set_meta(
          meta_key::update_attempt, plan::Attempt::next(previous, app.version, offer.version, app.now_ms()));
      if (!kept) {
        log::warn(TARGET, "Couldn't note that version " + offer.version + " is being installed: " + kept.error().text());
      }
    }

    log::info(TARGET, "Installing version " + offer.version);
    const auto installed = tools.updater->install(bytes);
    if (!installed) {
      log::error(TARGET, "Version " + offer.version + " couldn't be installed: " + installed.error());
      // An install that never started does not count as a try.
      auto store = lock(app.store);
      const store::Done back = previous ? store->set_meta(meta_key::update_attempt, *previous)
                                          : store->delete_meta(meta_key::update_attempt);
      if (!back) log::warn(TARGET, "Couldn't note that the install didn't start: " + back.error().text());
      return LaunchOutcome::Failed;
    }
  }

  // The file and its record stay until the next start tidies them.
  lock(u.ready)->reset();
  if (restart == Restart::Yes) tools.updater->restart();
  return LaunchOutcome::Installed;
}

std::optional<std::string> cant_run(state::AppState& app, const Offer& offer) {
  const auto known = app.updates.cant_run.get();
  if (!known || known->version != offer.version || known->signature != offer.signature) return std::nullopt;
  return known->reason;
}

void let_go_for_good(ShellPort& shell, state::AppState& app, const Offer& offer, std::string reason) {
  log::warn(TARGET, "Version " + offer.version + " is let go: " + reason);
  note_download(context(shell, app),
                DownloadStatus{.version = offer.version, .percent = std::nullopt, .failed = true, .problem = reason});
  app.updates.cant_run.set(CantRun{.version = offer.version, .signature = offer.signature, .reason = std::move(reason)});
}

std::expected<std::optional<Offer>, CheckError> check(const Tools& tools, std::chrono::milliseconds timeout) {
  if (!tools.updater) {
    log::info(TARGET, "Updates are off: no updater");
    return std::unexpected(CheckError{CheckError::Kind::Off, "no updater"});
  }
  auto result = tools.updater->check(timeout);
  if (!result) {
    const std::string_view prefix =
        result.error().kind == CheckError::Kind::Off ? "Updates are off: " : "Couldn't check for a new version: ";
    log::info(TARGET, std::string(prefix) + result.error().text);
  }
  return result;
}

void install_on_quit(ShellPort& shell, state::AppState& app, const Tools& tools) {
  std::string version;
  std::string signature;
  {
    const auto ready = lock(app.updates.ready);
    if (!*ready) return;
    version = (*ready)->version;
    signature = (*ready)->signature;
  }
  const auto offered = check(tools, QUIT_CHECK_TIMEOUT);
  if (!offered) return;
  if (!*offered) {
    let_go(context(shell, app));
    return;
  }
  const Offer& offer = **offered;
  if (offer.version == version && offer.signature == signature)
    (void)launch(shell, app, tools, offer, Restart::No);
}

void install_on_quit(ShellPort& shell, state::AppState& app) { install_on_quit(shell, app, tools()); }

// --- Set-up --------------------------------------------------------------------------

Folders folders_from_environment(std::string_view identifier) {
  Folders folders{std::unexpected(std::string()), std::unexpected(std::string())};
  std::string error;
  if (fs::path cache = folder_from("XDG_CACHE_HOME", ".cache", identifier, error); !cache.empty()) {
    folders.cache = std::move(cache);
  } else {
    folders.cache = std::unexpected(error);
  }
  if (fs::path data = folder_from("XDG_DATA_HOME", ".local/share", identifier, error); !data.empty()) {
    folders.data = std::move(data);
  } else {
    folders.data = std::unexpected(error);
  }
  return folders;
}

void set_up(state::AppState& app, const Folders& folders) {
  Updates& u = app.updates;
  const std::int64_t now = app.now_ms();
  u.woke_ms.store(now);

  {
    auto store = lock(app.store);
    std::optional<plan::Attempt> attempt;
    if (auto read = store->meta<plan::Attempt>(meta_key::update_attempt)) attempt = std::move(*read);
    if (attempt && attempt->from != app.version) {
      if (const store::Done gone = store->delete_meta(meta_key::update_attempt); !gone)
        log::warn(TARGET, "Couldn't forget the last install: " + gone.error().text());
    } else if (attempt) {
      log::warn(TARGET, "Version " + attempt->to + " didn't install (tried " + std::to_string(attempt->count) +
                            " times so far): the next try waits");
    }
  }

  std::optional<fs::path> folder;
  if (folders.cache) {
    folder = *folders.cache / "updates";
  } else if (folders.data) {
    folder = *folders.data / "updates";
  } else {
    log::warn(TARGET, "No folder to keep updates in (" + folders.data.error() + "): they wait in memory");
  }

  if (folder) {
    auto store = lock(app.store);
    std::optional<plan::Kept> kept;
    if (auto read = store->meta<plan::Kept>(meta_key::update_kept)) kept = std::move(*read);
    const auto path = plan::kept_file(*folder, kept, app.version);
    if (!path) {
      if (const store::Done gone = store->delete_meta(meta_key::update_kept); !gone)
        log::warn(TARGET, "Couldn't forget the kept update: " + gone.error().text());
      lock(u.ready)->reset();
    } else {
      // Always kept before this start, which the wake rule relies on.
      *lock(u.ready) = Ready{.package = Ready::File{*path},
                             .version = kept->version,
                             .signature = kept->signature,
                             .since_ms = std::min(kept->since_ms, sat_sub(now, std::int64_t{1}))};
    }
  }
  u.folder.set(folder);

  if (const auto version = ready_version(state::update_context(app, [] {})); version && installs(app)) {
    log::info(TARGET, "Version " + *version + " was downloaded before: it installs now");
    u.from_before.store(true);
    // The set-up step publishes right after.
    u.status.set(UpdateStatus{.version = *version, .installing = true});
  }
}

// --- The task ----------------------------------------------------------------------

Task::Task(ShellPort& shell, std::shared_ptr<state::AppState> app, Tools tools, tracker_core::threads::Pause& pause)
    : shell_(shell), app_(std::move(app)), tools_(std::move(tools)), pause_(pause) {
  next_check_ns_ = mono_ns();
  install_not_before_ns_ = next_check_ns_;
}

std::int64_t Task::mono_ns() const { return app_->clock().mono_ns(); }

bool Task::check_due() const {
  if (mono_ns() >= next_check_ns_) return true;
  if (failures_ != 0 || !succeeded_once_) return false;
  // The monotonic clock does not count the time the machine slept; the wall
  // clock does.
  const std::int64_t since = sat_sub(app_->now_ms(), last_check_ms_);
  return since >= CHECK_RHYTHM.count() * 1000 || since < 0;
}

void Task::turn() {
  Updates& u = app_->updates;
  const bool from_before = u.from_before.load();
  const bool act_now = u.act_now.exchange(false);
  if (offer_ && sat_sub(mono_ns(), offer_at_ns_) >= ns(OFFER_LIFETIME)) offer_.reset();

  bool check_now = act_now;
  // An install needs an offer that a check confirmed moments ago.
  if (!check_now && !offer_ && failures_ == 0 && mono_ns() >= install_not_before_ns_)
    check_now = installs(*app_).has_value();
  if (!check_now) check_now = check_due();
  if (check_now) refresh(from_before);

  if (offer_) {
    const auto ready = ready_version(context(shell_, *app_));
    if (ready && *ready == offer_->version && mono_ns() >= install_not_before_ns_) {
      if (const auto reasons = installs(*app_)) install(!(reasons->waited_long || from_before));
    }
  }
  u.from_before.store(false);
  show_waiting(context(shell_, *app_));
}

std::chrono::nanoseconds Task::gap() const {
  if (app_->updates.act_now.load()) return std::chrono::nanoseconds::zero();
  const std::int64_t left_ns = sat_sub(next_check_ns_, mono_ns());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(std::max<std::int64_t>(left_ns, 0)));
  return std::clamp<std::chrono::milliseconds>(left, SHORTEST_WAIT, LONGEST_WAIT);
}

void Task::failed() {
  next_check_ns_ = sat_add(mono_ns(), ns(CHECK_BACKOFF[std::min<std::size_t>(failures_, std::size(CHECK_BACKOFF) - 1)]));
  failures_ = failures_ == UINT32_MAX ? failures_ : failures_ + 1;
  offer_.reset();
}

void Task::succeeded(std::optional<Offer> offer) {
  failures_ = 0;
  next_check_ns_ = sat_add(mono_ns(), ns(CHECK_RHYTHM));
  last_check_ms_ = app_->now_ms();
  succeeded_once_ = true;
  offer_ = std::move(offer);
  offer_at_ns_ = mono_ns();
}

void Task::refresh(bool from_before) {
  const Context ctx = context(shell_, *app_);
  auto result = check(tools_, from_before ? CHECK_TIMEOUT_FROM_BEFORE : CHECK_TIMEOUT);
  if (!result) {
    // With updates off a package kept before can never install.
    if (result.error().kind == CheckError::Kind::Off) let_go(ctx);
    failed();
    return;
  }
  if (!*result) {
    let_go(ctx);
    forget_waiting(ctx);
    note_download(ctx, std::nullopt);
    succeeded(std::nullopt);
    return;
  }
  Offer offer = std::move(**result);
  // Said once when it was let go: nothing to fetch, nothing to install.
  if (cant_run(*app_, offer)) {
    succeeded(std::nullopt);
    return;
  }
  bool same = false;
  {
    const auto ready = lock(app_->updates.ready);
    same = *ready && (*ready)->version == offer.version && (*ready)->signature == offer.signature;
  }
  if (same) {
    succeeded(std::move(offer));
    return;
  }
  if (const auto problem = plan::signed_version_problem(offer.signature, offer.version)) {
    log::warn(TARGET, "Version " + offer.version + " refused: " + *problem);
    failed();
    return;
  }
  // Its package would fail the signature check again.
  if (refused_ == offer) {
    log::warn(TARGET, "Version " + offer.version + " refused: its package failed the signature check before");
    failed();
    return;
  }
  switch (download(offer, from_before)) {
    case Fetched::Kept: succeeded(std::move(offer)); break;
    case Fetched::Failed: failed(); break;
    case Fetched::CantRun: succeeded(std::nullopt); break;
  }
}

Task::Fetched Task::download(const Offer& offer, bool from_before) {
  Updates& u = app_->updates;
  const Context ctx = context(shell_, *app_);
  if (from_before) {
    // The package from before is no longer the one to install.
    u.from_before.store(false);
    if (std::exchange(*lock(u.status), std::nullopt)) publish(shell_, *app_);
  }
  log::info(TARGET, "Downloading version " + offer.version);
  note_download(ctx, DownloadStatus{.version = offer.version, .percent = std::nullopt, .failed = false});
  std::int64_t last_note_ns = mono_ns();
  std::uint64_t received = 0;

  const auto progress = [&](std::uint64_t piece, std::optional<std::uint64_t> size) {
    received = received > UINT64_MAX - piece ? UINT64_MAX : received + piece;
    const auto percent = DownloadStatus::percent_of(received, size);
    const auto noted = u.download.get();
    const bool noted_percent = noted && noted->percent;
    const bool due = percent ? (!noted_percent || noted->percent != percent) : noted_percent;
    if (!due || sat_sub(mono_ns(), last_note_ns) < ns(PROGRESS_INTERVAL)) return;
    note_download(ctx, DownloadStatus{.version = offer.version, .percent = percent, .failed = false});
    last_note_ns = mono_ns();
  };

  auto bytes = tools_.updater->download(offer, DOWNLOAD_TIMEOUT, progress);
  std::optional<std::string> problem;
  if (!bytes) {
    problem = bytes.error();
  } else if (!tools_.update_key) {
    problem = "the app's update key is missing";
  } else if ((problem = plan::verified(*bytes, offer.signature, *tools_.update_key))) {
    refused_ = offer;
  }
  if (problem) {
    note_download(ctx, DownloadStatus{.version = offer.version, .percent = std::nullopt, .failed = true});
    log::warn(TARGET, "Version " + offer.version + " couldn't be downloaded: " + *problem);
    return Fetched::Failed;
  }
  // Checked before it is kept: it would be refused at every install.
  if (auto why = tools_.updater->cannot_run(*bytes)) {
    let_go_for_good(shell_, *app_, offer, std::move(*why));
    return Fetched::CantRun;
  }
  note_download(ctx, std::nullopt);

  auto kept = keep(ctx, offer.version, offer.signature, std::move(*bytes));
  if (!kept) return Fetched::Failed;
  {
    auto ready = lock(u.ready);
    std::optional<Ready> old = std::exchange(*ready, std::move(*kept));
    // One of the same version shares the new one's file name.
    if (old && old->version != (*ready)->version) std::move(*old).discard();
  }
  note_waiting(ctx);
  return Fetched::Kept;
}

void Task::install(bool notice) {
  Updates& u = app_->updates;
  const Context ctx = context(shell_, *app_);
  show(ctx, offer_->version, Installing::Yes);
  if (notice) {
    bool may_show = false;
    if (const auto account = app_->account.get()) may_show = !account->needs_consent;
    if (may_show) shell_.show_quietly();
    const std::int64_t mono_before = mono_ns();
    const std::int64_t now_before = app_->now_ms();
    pause_.sleep(INSTALL_NOTICE);
    const std::int64_t mono_passed_ms = sat_sub(mono_ns(), mono_before) / 1'000'000;
    // The machine slept during the notice: not the moment the person saw.
    if (sat_sub(app_->now_ms(), now_before) > sat_add(mono_passed_ms, NOTICE_SLEEP_MS)) return;
  }
  if (!installs(*app_)) return;

  switch (launch(shell_, *app_, tools_, *offer_, Restart::Yes)) {
    case LaunchOutcome::Nothing:
    case LaunchOutcome::Installed:
      break;
    case LaunchOutcome::Failed: {
      install_not_before_ns_ = sat_add(mono_ns(), ns(INSTALL_RETRY));
      events::send(shell_, events::action_error,
                   tracker_core::json::write(tracker_core::json::Out(std::string(INSTALL_FAILED_TEXT))));
      break;
    }
    case LaunchOutcome::CantRun:
      // launch has let it go for its offer, with why.
      offer_.reset();
      break;
    case LaunchOutcome::Unusable:
      let_go_count_ = let_go_count_ == UINT32_MAX ? let_go_count_ : let_go_count_ + 1;
      u.file_no_good.store(true);
      let_go(ctx);
      offer_.reset();
      // The first time, a fresh download (in memory) at once.
      if (let_go_count_ == 1) {
        u.act_now.store(true);
      } else {
        install_not_before_ns_ = sat_add(mono_ns(), ns(INSTALL_RETRY));
      }
      break;
  }
}

std::jthread start_task(ShellPort& shell, std::shared_ptr<state::AppState> app, Tools tools, const Folders& folders) {
  set_tools(tools);
  set_up(*app, folders);
  auto task = std::make_shared<Task>(shell, app, std::move(tools), REAL_PAUSE);
  auto started = tracker_core::threads::start(tracker_core::threads::Loop{
      .name = "update",
      .log_target = std::string(TARGET),
      .failed = "Couldn't finish a turn of the update task",
      .wake = &app->updates.task_wake,
      .turn = [task] { task->turn(); },
      .gap = [task] { return task->gap(); },
      .woken = {},
      .back_off = SHORTEST_WAIT,
  });
  if (!started) {
    log::error(TARGET, "Couldn't start the update task: " + started.error().message());
    return {};
  }
  return std::move(*started);
}

}  // namespace quorvane_lib::updates
