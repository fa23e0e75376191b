#include "apps/desktop/app/sync/sync.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/queue.h"
#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::sync {
namespace {

namespace log = tracker_core::log;
namespace key = store::meta_key;
using base::lock;
using tracker_core::checked::sat_sub;

constexpr std::string_view LOG_TARGET = "quorvane_lib::sync";
constexpr std::size_t NOTICES_SHOWN = 3;
constexpr std::size_t NOTICES_COUNTED = 20;

void log_error(std::string_view prefix, const store::DbError& error) {
  log::error(LOG_TARGET, std::string(prefix) + error.text());
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

// A refusal code that puts the company's tracking on hold, as the hold's kind.
std::optional<std::string> plan_hold_kind(const api::ApiError& error) {
  if (error.kind != api::ApiErrorKind::ServerText || !error.code) return std::nullopt;
  if (*error.code == "company_suspended") return "paused";
  if (*error.code == "not_on_plan") return "plan";
  return std::nullopt;
}

// Only these make a batch worth another one in the same pass; token rows
// and notes beyond their limits wait for the next pass.
bool more_waits(const store::Pending& batch) {
  return batch.minutes.size() >= BATCH_MINUTES || batch.project_spans.size() >= std::size_t{store::PENDING_SPANS} ||
         batch.unusual.size() >= std::size_t{store::PENDING_UNUSUAL};
}

bool carries_anything(const store::Pending& b) {
  return !b.sessions.empty() || !b.breaks.empty() || !b.requests.empty() || !b.minutes.empty() ||
         !b.project_spans.empty() || !b.unusual.empty() || !b.ai_use.empty() || !b.notes.empty();
}

// The service signed this computer out: nothing may be sent under its token
// again, and the person sees why.
void signed_out_by_server(Sync& s) {
  state::AppState& app = *s.app;
  log::warn(LOG_TARGET, "The server signed this PC out");
  std::optional<std::int64_t> ended_at;
  if (app.is_working()) ended_at = app.now_ms();
  call(s.hooks.end_work);
  // A token a locked keyring keeps is one the service refuses: the pass
  // that reads it once the keyring opens is signed out again and deletes it.
  (void)credentials::delete_token();
  app.forget_account();
  call(s.hooks.forget_note);
  app.signed_out_by_server(ended_at);
  call(s.hooks.publish);
  s.shell.show_quietly();
}

// The keyring holds no device token (it was emptied or replaced) while the
// person still sees an account: nothing can be sent, so they are signed out
// and asked to sign in again. Their records stay, unsent screenshots too:
// the same user's next sign-in sends them. A sign-in that stores its token
// just after the read loses its account here only until the pass it wakes
// brings the account back.
void token_gone(Sync& s) {
  state::AppState& app = *s.app;
  if (!lock(app.account)->has_value()) return;
  log::warn(LOG_TARGET, "The keyring holds no sign-in for this PC: signed out, the records kept");
  call(s.hooks.end_work);
  app.forget_account(state::AppState::UnsentScreenshots::Keep);
  call(s.hooks.forget_note);
  call(s.hooks.publish);
  s.shell.show_quietly();
}

void call_failed(Sync& s, const api::ApiError& error) {
  state::AppState& app = *s.app;
  switch (error.kind) {
    case api::ApiErrorKind::DeviceSignedOut:
      signed_out_by_server(s);
      return;
    case api::ApiErrorKind::ConsentRequired: {
      {
        auto account = lock(app.account);
        if (*account) (*account)->needs_consent = true;
      }
      lock(app.sync_info)->problem = std::string(CONSENT_PROBLEM);
      return;
    }
    default:
      break;
  }
  const std::optional<std::string> hold = plan_hold_kind(error);
  if (hold) (void)lock(app.store)->set_meta(key::plan_hold, *hold);  // memory still shows it
  const std::int64_t now = app.now_ms();
  auto info = lock(app.sync_info);
  info->problem_kind = hold;
  if (hold) info->back.reset();
  // Only a lost connection is "offline": a fault of this PC's own is told
  // at once in the problem line, not as a wait for the internet.
  if (error.connection_lost()) {
    if (!info->offline_since_ms) info->offline_since_ms = now;
  } else {
    info->offline_since_ms.reset();
  }
  info->problem = problem_text(error);
}

// The newest request the person asked for that this answer settled.
std::optional<store::RequestView> newly_answered(const std::vector<store::RequestView>& requests,
                                                 const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after) {
  for (const auto& request : requests) {
    const bool was_waiting = std::find(before.begin(), before.end(), request.id) != before.end();
    const bool still_waiting = std::find(after.begin(), after.end(), request.id) != after.end();
    if (was_waiting && !still_waiting) return request;
  }
  return std::nullopt;
}

// Everything that follows an accepted batch; says whether the batch could
// be marked as sent.
bool batch_accepted(Sync& s, const store::Pending& batch, api::StatusReply reply) {
  state::AppState& app = *s.app;
  bool marked = true;
  {
    auto st = lock(app.store);
    if (auto ok = st->mark_sent(batch); !ok) {
      log_error("Couldn't mark records as sent: ", ok.error());
      marked = false;
    }
    if (reply.status.notes_saved) {
      if (auto ok = st->quick_notes_saved(*reply.status.notes_saved); !ok)
        log_error("Couldn't mark quick notes as sent: ", ok.error());
    }
  }

  const std::vector<std::string> before = asked_and_waiting(app.requests());
  app.apply_reply(reply.clock_offset_ms, std::move(reply.status));
  show_notices(s);
  const std::vector<store::RequestView> requests = app.requests();
  if (auto answered = newly_answered(requests, before, asked_and_waiting(requests))) {
    lock(app.answered)->add(std::move(*answered));
    s.shell.show_quietly();
  }

  std::optional<std::string> hold;
  {
    auto st = lock(app.store);
    if (auto stored = st->meta<std::string>(key::plan_hold); stored && *stored) {
      hold = std::move(**stored);
      (void)st->delete_meta(key::plan_hold);  // a key that stays ends the hold again next time
    }
  }

  const std::int64_t now = app.now_ms();
  auto info = lock(app.sync_info);
  if (!hold) hold = info->problem_kind;
  if (hold) info->back = state::BackOnPlan{*hold, info->oldest_waiting_ms, now};
  info->problem_kind.reset();
  info->last_synced_ms = now;
  if (carries_anything(batch)) info->last_sent_ms = now;
  if (info->save_failed) {
    info->problem = std::string(state::DISK_PROBLEM);
  } else {
    info->problem.reset();
  }
  info->offline_since_ms.reset();
  return marked;
}

void send_note_pictures(Sync& s, const std::string& token) {
  state::AppState& app = *s.app;
  for (;;) {
    std::vector<store::QueuedNotePicture> pictures;
    {
      auto read = lock(app.store)->note_pictures_to_send(UPLOADS_AT_ONCE);
      if (!read) return log_error("Couldn't read waiting note pictures: ", read.error());
      pictures = std::move(*read);
    }
    if (pictures.empty()) return;
    for (const auto& picture : pictures) {
      const api::PictureOutcome outcome = app.api.upload_note_picture(token, picture);
      auto st = lock(app.store);
      if (outcome == api::PictureOutcome::Failed) {
        if (auto ok = st->note_picture_failed(picture.id); !ok)
          log_error("Couldn't count a note picture's try: ", ok.error());
        return;
      }
      if (auto ok = st->note_picture_sent(picture.id, outcome == api::PictureOutcome::Sent); !ok)
        return log_error("Couldn't mark a note's picture as sent: ", ok.error());
    }
  }
}

void send_screenshots(Sync& s, const std::string& token) {
  state::AppState& app = *s.app;
  for (;;) {
    std::vector<store::QueuedScreenshot> shots;
    {
      auto read = lock(app.store)->screenshots_to_send(UPLOADS_AT_ONCE);
      if (!read) return log_error("Couldn't read waiting screenshots: ", read.error());
      shots = std::move(*read);
    }
    if (shots.empty()) return;
    for (const auto& shot : shots) {
      if (app.api.upload_screenshot(token, shot) == api::ScreenshotOutcome::Failed) return;
      if (auto ok = lock(app.store)->screenshot_sent(shot.id); !ok)
        return log_error("Couldn't mark a screenshot as sent: ", ok.error());
    }
  }
}

void end_of_pass(Sync& s) {
  state::AppState& app = *s.app;
  const std::int64_t now = app.now_ms();
  {
    auto st = lock(app.store);
    // Both are tried again at the end of the next pass.
    (void)st->prune(sat_sub(now, PRUNE_AFTER_MS));
    (void)st->drop_screenshots_before(sat_sub(now, SCREENSHOTS_KEPT_MS));
    lock(app.sync_info)->count_waiting(*st);
  }
  call(s.hooks.publish);
}

struct KeyringProblem {
  credentials::StoreErrorKind kind;
  std::string_view text;
};
constexpr KeyringProblem KEYRING_PROBLEMS[] = {
    {credentials::StoreErrorKind::Locked, KEYRING_LOCKED_PROBLEM},
    {credentials::StoreErrorKind::Failed, KEYRING_UNREADABLE_PROBLEM},
};

std::string_view keyring_problem(credentials::StoreErrorKind kind) {
  for (const KeyringProblem& p : KEYRING_PROBLEMS)
    if (p.kind == kind) return p.text;
  return KEYRING_UNREADABLE_PROBLEM;
}

bool is_keyring_problem(const std::optional<std::string>& problem) {
  return problem && std::any_of(std::begin(KEYRING_PROBLEMS), std::end(KEYRING_PROBLEMS),
                                [&](const KeyringProblem& p) { return *problem == p.text; });
}

// The keyring can't be read: nothing can be sent and nobody is signed out.
// Whoever sees an account is told why their time waits (a failed save's disk
// problem, which asks more of them, stays); the records go out once the
// keyring opens.
void keyring_unreadable(Sync& s, const credentials::StoreError& error) {
  state::AppState& app = *s.app;
  if (!lock(app.account)->has_value()) return;
  const std::string text(keyring_problem(error.kind));
  bool changed = false;
  {
    auto info = lock(app.sync_info);
    changed = !info->save_failed && info->problem != text;
    if (changed) {
      info->problem = text;
      // Neither an old plan hold nor being offline is what holds the time now.
      info->problem_kind.reset();
      info->offline_since_ms.reset();
    }
  }
  if (changed) log::warn(LOG_TARGET, "Couldn't read the sign-in from the keyring, so nothing is sent: " + error.message);
  end_of_pass(s);
}

}  // namespace

void run_once(Sync& s) {
  state::AppState& app = *s.app;
  auto read = credentials::read_token();
  if (!read) return keyring_unreadable(s, read.error());
  if (auto info = lock(app.sync_info); is_keyring_problem(info->problem)) info->problem.reset();
  if (!*read) return token_gone(s);
  const std::string token = std::move(**read);
  bool wants_full = app.full_answer.take();
  bool accepted = false;

  for (;;) {
    store::Pending batch;
    {
      auto read = lock(app.store)->pending(BATCH_MINUTES);
      if (!read) {
        log_error("Couldn't read waiting records: ", read.error());
        if (wants_full) app.full_answer.ask();
        return;
      }
      batch = std::move(*read);
    }
    const bool more = more_waits(batch);
    // A full answer is asked for only on the last batch, and on the first
    // one the service answers under this device token, whatever took the
    // wish before (another user's pass, say).
    const bool full = (wants_full && !more) || app.full_answer.first_for(token);
    auto reply = app.api.sync(token, batch, full ? api::AnswerWanted::Full : api::AnswerWanted::Light);
    if (!reply) {
      call_failed(s, reply.error());
      break;
    }
    app.full_answer.answered(token);
    if (!reply->status.light) wants_full = false;
    const bool marked = batch_accepted(s, batch, std::move(*reply));
    accepted = true;
    // Rows that could not be marked would be read and sent again at once,
    // for ever while more waits: the next pass tries them instead.
    if (!more || !marked) break;
  }

  if (wants_full) app.full_answer.ask();
  if (accepted) {
    send_note_pictures(s, token);
    send_screenshots(s, token);
  }
  end_of_pass(s);
}

namespace {

// The loop's hooks share s, which outlives the loop.
tracker_core::threads::Loop loop_of(std::shared_ptr<Sync> s) {
  return {
      .name = "sync",
      .log_target = std::string(LOG_TARGET),
      .failed = "Couldn't finish a sync pass",
      .wake = &s->app->sync_wake,
      .begin = {},
      .turn = [s] { run_once(*s); },
      .gap = [s]() -> std::chrono::nanoseconds { return s->app->is_working() ? WORKING_GAP : IDLE_GAP; },
      .woken = {},
      .back_off = std::nullopt,
  };
}

}  // namespace

void run_task(Sync& s, tracker_core::threads::Pause& pause, std::stop_token stop) {
  // A pass that fails on an exception is logged; the next starts afresh.
  // The caller keeps s.
  tracker_core::threads::Loop loop = loop_of(std::shared_ptr<Sync>(std::shared_ptr<Sync>(), &s));
  tracker_core::threads::run(loop, pause, std::move(stop));
}

std::jthread start(Sync s) {
  // A stop wakes the task out of its wait.
  auto started = tracker_core::threads::start(loop_of(std::make_shared<Sync>(std::move(s))));
  if (!started) {
    log::error(LOG_TARGET, "Couldn't start the sync task: " + started.error().message());
    return {};
  }
  return std::move(*started);
}

bool PassAside::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

bool PassAside::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

void PassAside::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::shared_ptr<PassAside> run_aside(Sync s, std::string_view thread_name) {
  auto pass = std::make_shared<PassAside>();
  auto started = tracker_core::threads::start(thread_name, [pass, s = std::move(s)]() mutable {
    try {
      run_once(s);
    } catch (const std::exception& e) {
      log::error(LOG_TARGET, std::string("Couldn't finish a sync pass: ") + e.what());
    }
    pass->end();
  });
  if (!started) {
    log::error(LOG_TARGET, "Couldn't start a sync pass: " + started.error().message());
    return nullptr;
  }
  return pass;
}

std::string problem_text(const api::ApiError& error) {
  switch (error.kind) {
    case api::ApiErrorKind::Unreadable:
      // Named, so that the person can tell someone what the server sends.
      if (!error.message.empty())
        return "Can't send your time right now: the server's answer couldn't be read (" + error.message +
               "). It's saved on this PC and Quorvane keeps trying.";
      [[fallthrough]];
    case api::ApiErrorKind::ServerFailed:
      return "Can't send your time right now. It's saved on this PC and Quorvane keeps trying.";
    case api::ApiErrorKind::Refused:
      return "Quorvane couldn't send your time (error " + std::to_string(error.status) +
             "). It's saved on this PC and Quorvane will try again.";
    case api::ApiErrorKind::ServerSlow:
      return "The server is slow to answer, so your time isn't on it yet. It's saved on this PC and Quorvane keeps "
             "trying.";
    case api::ApiErrorKind::Offline:
    case api::ApiErrorKind::DeviceSignedOut:
    case api::ApiErrorKind::ConsentRequired:
    case api::ApiErrorKind::ServerText:
      break;
  }
  return error.text();
}

std::string more_notices_text(std::size_t n) {
  if (n >= NOTICES_COUNTED) return "More are waiting on the website.";
  const std::size_t extra = n > NOTICES_SHOWN ? n - NOTICES_SHOWN : 0;
  if (extra == 1) return "1 more is waiting on the website.";
  return std::to_string(extra) + " more are waiting on the website.";
}

void show_notices(Sync& s) {
  state::AppState& app = *s.app;
  std::vector<api::Notice> notices = std::exchange(*lock(app.notices), {});
  if (notices.empty()) return;

  bool show = app.plans.task_toasts.load();
  if (show) {
    auto engine = lock(app.engine);
    // During work the notices show whatever the hour.
    if (!engine->session()) show = engine->settings().schedule.in_work_hours(app.now_ms());
  }
  if (!show) return;

  const std::size_t n = notices.size();
  std::int64_t highest = 0;
  for (std::size_t i = n - std::min(n, NOTICES_SHOWN); i < n; ++i) {
    if (auto shown = s.shell.notify(notices[i].title, notices[i].text); !shown) {
      log::warn(LOG_TARGET, "Couldn't show a notification: " + shown.error());
      break;
    }
    highest = std::max(highest, notices[i].seq);
  }
  if (n > NOTICES_SHOWN && highest > 0) {
    if (auto shown = s.shell.notify("More notifications", more_notices_text(n)); !shown)
      log::warn(LOG_TARGET, "Couldn't show a notification: " + shown.error());
  }
  if (highest > 0) {
    if (auto ok = lock(app.store)->set_meta(key::notice_seq, highest); !ok)
      log_error("Couldn't remember the notifications shown: ", ok.error());
  }
}

std::vector<std::string> asked_and_waiting(const std::vector<store::RequestView>& requests) {
  std::vector<std::string> ids;
  for (const auto& request : requests) {
    if (request.source == tracker_core::RequestSource::Asked && request.status == "pending")
      ids.push_back(request.id);
  }
  return ids;
}

}  // namespace quorvane_lib::sync
