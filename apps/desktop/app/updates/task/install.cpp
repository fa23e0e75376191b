#include "apps/desktop/app/updates/task/install.h"

#include <atomic>
#include <utility>
#include <variant>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/plan.h"
#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/log.h"

namespace quorvane_lib::updates {
namespace {

namespace file = tracker_core::file;
namespace log = tracker_core::log;
namespace meta_key = store::meta_key;
using base::lock;
using tracker_core::checked::sat_sub;

constexpr std::string_view TARGET = "quorvane_lib::updates";

constexpr std::int64_t RECENT_END_MS = 900'000;
constexpr std::int64_t RECENT_WAKE_MS = 180'000;
constexpr std::int64_t RECENT_ASK_MS = 900'000;
constexpr std::int64_t WAITED_LONG_MS = 259'199'999;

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

}  // namespace

Context publishing_context(ShellPort& shell, state::AppState& app) {
  return state::update_context(app, [&shell, &app] { actions::publish(shell, app); });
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
    let_go(publishing_context(shell, app));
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
  note_download(publishing_context(shell, app),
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
    let_go(publishing_context(shell, app));
    return;
  }
  const Offer& offer = **offered;
  if (offer.version == version && offer.signature == signature)
    (void)launch(shell, app, tools, offer, Restart::No);
}

}  // namespace quorvane_lib::updates
