#include "apps/desktop/app/updates/task/task.h"

#include <algorithm>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/events/events.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/checked.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::updates {
namespace {

namespace log = tracker_core::log;
using base::lock;
using tracker_core::checked::sat_add;
using tracker_core::checked::sat_sub;

constexpr std::string_view TARGET = "quorvane_lib::updates";

constexpr std::int64_t ns(std::chrono::nanoseconds d) { return d.count(); }

// The install notice's time passes for real; the task's loop has a pause of
// its own.
tracker_core::threads::RealPause REAL_PAUSE;

}  // namespace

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
  // A quit under way checks and installs by itself and then stops the loop;
  // called off, it leaves the loop to go on.
  if (u.quitting.load()) return;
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
    const auto ready = ready_version(publishing_context(shell_, *app_));
    if (ready && *ready == offer_->version && mono_ns() >= install_not_before_ns_) {
      if (const auto reasons = installs(*app_)) install(!(reasons->waited_long || from_before));
    }
  }
  u.from_before.store(false);
  show_waiting(publishing_context(shell_, *app_));
}

std::chrono::nanoseconds Task::gap() const {
  if (app_->updates.quitting.load()) return LONGEST_WAIT;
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
  const Context ctx = publishing_context(shell_, *app_);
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
  const Context ctx = publishing_context(shell_, *app_);
  if (from_before) {
    // The package from before is no longer the one to install.
    u.from_before.store(false);
    if (std::exchange(*lock(u.status), std::nullopt)) actions::publish(shell_, *app_);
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
  bool refused = false;
  if (!bytes) {
    problem = bytes.error();
  } else if (!tools_.update_key) {
    problem = "the app's update key is missing";
  } else if ((problem = plan::verified(*bytes, offer.signature, *tools_.update_key))) {
    refused_ = offer;
    refused = true;
  }
  if (problem) {
    // A package refused by its signature is refused again at every try: the
    // page says why instead of promising one.
    note_download(ctx, DownloadStatus{.version = offer.version,
                                      .percent = std::nullopt,
                                      .failed = true,
                                      .problem = refused ? problem : std::nullopt});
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
  const Context ctx = publishing_context(shell_, *app_);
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
  set_up(*app, folders);
  auto task = std::make_shared<Task>(shell, app, std::move(tools), REAL_PAUSE);
  auto started = tracker_core::threads::start(tracker_core::threads::Loop{
      .name = "update",
      .log_target = std::string(TARGET),
      .failed = "Couldn't finish a turn of the update task",
      .wake = &app->updates.task_wake,
      .begin = {},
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
