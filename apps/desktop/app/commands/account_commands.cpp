#include "apps/desktop/app/commands/account_commands.h"

#include <mutex>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/prompts/prompts.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/sync/sync.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::commands {

namespace {

namespace json = tracker_core::json;
namespace key = store::meta_key;
using base::lock;

constexpr std::string_view LOG_TARGET = "quorvane_lib::commands";

std::unexpected<CommandError> refused(std::string_view text) {
  return std::unexpected(CommandError::from_text(std::string(text)));
}
std::unexpected<CommandError> refused(const api::ApiError& error) {
  return std::unexpected(CommandError::from_api(error));
}

// One sync pass, carried out as the sync task would.
void sync_pass(const AccountContext& c) {
  sync::Hooks hooks;
  hooks.publish = [&] { actions::publish(c.shell, *c.app); };
  hooks.end_work = [&] { actions::end_work(c.shell, *c.app); };
  hooks.forget_note = [&] { c.note_window.forget(c.shell); };
  sync::Sync s{c.app, c.shell, std::move(hooks)};
  sync::run_once(s);
}

// The pass a sign-out runs before it decides, kept while it runs.
struct SignOutPass {
  std::mutex mutex;
  const state::AppState* app = nullptr;
  std::shared_ptr<sync::PassAside> pass;
};

SignOutPass& sign_out_pass() {
  static SignOutPass running;
  return running;
}

// Whether the sync pass before a sign-out ended within the bound. One that
// outlasts it goes on by itself, on what it holds by value: the command
// that started it has replied by then.
bool synced_before_sign_out(const AccountContext& c) {
  std::shared_ptr<sync::PassAside> pass;
  {
    SignOutPass& running = sign_out_pass();
    std::lock_guard lock(running.mutex);
    if (!running.pass || running.app != c.app.get() || running.pass->ended()) {
      ShellPort* shell = &c.shell;
      quick_note::NoteWindow* note = &c.note_window;
      state::AppState* app = c.app.get();
      sync::Hooks hooks;
      hooks.publish = [shell, app] { actions::publish(*shell, *app); };
      hooks.end_work = [shell, app] { actions::end_work(*shell, *app); };
      hooks.forget_note = [shell, note] { note->forget(*shell); };
      running.pass = sync::run_aside(sync::Sync{c.app, c.shell, std::move(hooks)}, "sign-out-sync");
      running.app = app;
    }
    pass = running.pass;
  }
  if (!pass) {
    // No thread for it: the pass runs here, to its end.
    sync_pass(c);
    return true;
  }
  return pass->wait_until(std::chrono::steady_clock::now() + c.sign_out_bound);
}

// A failed test counts as something waiting.
bool has_waiting(state::AppState& app) {
  auto s = lock(app.store);
  const auto waiting = s->has_waiting();
  return !waiting || *waiting;
}

std::optional<std::string> last_user_id(state::AppState& app) {
  auto s = lock(app.store);
  auto id = s->meta<std::string>(key::last_user_id);
  if (!id) return std::nullopt;
  return std::move(*id);
}

// How the previous user's records go when another user signs in.
struct PreviousUser {
  std::optional<std::string> token;  // theirs, put back when the change fails
  store::Store::UnsentRows unsent = store::Store::UnsentRows::Keep;
};

// Rows of the previous user's that still wait are sent first with their
// token; while that token is here and they still wait, they may not go, and
// the sign-in is refused. Once no token is left to send them with (the
// server signed that user out, perhaps in this very pass, or the keyring lost
// it), nothing can bring them to the server: they go with the rest.
std::expected<PreviousUser, CommandError> previous_user(const AccountContext& c) {
  auto token = credentials::read_token();
  if (token && *token && has_waiting(*c.app)) {
    sync_pass(c);
    token = credentials::read_token();
  }
  if (token && !*token) return PreviousUser{std::nullopt, store::Store::UnsentRows::Drop};
  if (!has_waiting(*c.app)) return PreviousUser{token ? std::move(*token) : std::nullopt};
  // A keyring that cannot be read may still hold their token, and could not
  // keep the new one either.
  if (!token) return refused(std::string(SIGN_IN_NOT_SAVED) + token.error().message);
  return refused(PREVIOUS_USER_WAITING);
}

// A sign-out the keyring stands in the way of, said as the keyring's state
// (locked, or not answering) and logged with the keyring's own words.
std::unexpected<CommandError> keyring_refusal(std::string_view what, const credentials::StoreError& error) {
  tracker_core::log::info(LOG_TARGET, "Not signed out: " + std::string(what) + ": " + error.message);
  return refused(error.kind == credentials::StoreErrorKind::Locked ? KEYRING_LOCKED_SIGN_OUT
                                                                    : KEYRING_UNREADABLE_SIGN_OUT);
}

// The new device token was not kept after all: the service forgets it.
void give_back(state::AppState& app, const std::string& token) { (void)app.api.sign_out(token); }

}  // namespace

void to_json(json::Out& out, const SignInResult& result) {
  out = json::Out::object();
  out["codeNeeded"] = result.code_needed;
}

std::expected<SignInResult, CommandError> sign_in(const AccountContext& c, std::string_view email_arg,
                                                  std::string_view password, std::optional<std::string_view> code_arg) {
  state::AppState& app = *c.app;
  const std::string email(tracker_core::unicode::trim(email_arg));
  std::optional<std::string> code;
  if (code_arg) {
    if (const auto trimmed = tracker_core::unicode::trim(*code_arg); !trimmed.empty()) code = std::string(trimmed);
  }

  api::SignIn request{email, std::string(password), code, credentials::load_trust(email), app.device_name};
  auto answer = app.api.sign_in(request);
  if (!answer) return refused(answer.error());
  if (!answer->token) {
    if (answer->two_factor_required.value_or(false)) return SignInResult{true};
    return refused(SIGN_IN_FAILED);
  }
  const std::string token = std::move(*answer->token);

  if (answer->trust_token) credentials::save_trust(email, *answer->trust_token);
  credentials::forget_old_trust(email);
  {
    auto s = lock(app.store);
    (void)s->set_meta(key::last_email, tracker_core::unicode::lower(email));
  }

  auto reply = app.api.me(token);
  if (!reply) return refused(reply.error());

  const auto last_user = last_user_id(app);
  const bool user_changed = last_user && *last_user != reply->status.user.id;
  // The previous user's unsent time is theirs: it is never sent under the
  // new user's name, and deleted only when it can no longer be sent.
  PreviousUser previous;
  if (user_changed) {
    auto found = previous_user(c);
    if (!found) {
      give_back(app, token);
      return std::unexpected(std::move(found.error()));
    }
    previous = std::move(*found);
  }

  if (auto saved = credentials::save(token); !saved) {
    if (user_changed) give_back(app, token);
    return refused(saved.error());
  }

  if (user_changed) {
    std::expected<store::Store::UserRecords, std::string> forgot = [&]() -> std::expected<store::Store::UserRecords, std::string> {
      auto s = lock(app.store);
      auto r = s->forget_user_records(previous.unsent);
      if (!r) return std::unexpected(r.error().text());
      // The deleted pictures' old pages stay in the write-ahead log until a
      // checkpoint: one now, so none of them stays on disk. The rows are gone
      // either way; a busy log is only put off to the next checkpoint.
      if (!r->still_waiting) {
        if (auto flushed = s->forget_screenshots(); !flushed)
          tracker_core::log::warn(LOG_TARGET, "The previous user's pictures stay on disk until later: " +
                                                  flushed.error().text());
      }
      return *r;
    }();
    if (!forgot || forgot->still_waiting) {
      // Back to the previous user's token, so nothing of theirs is lost or
      // sent under the new user's name.
      if (previous.token) {
        (void)credentials::save(*previous.token);
      } else {
        (void)credentials::delete_token();
      }
      give_back(app, token);
      if (!forgot) {
        tracker_core::log::warn(LOG_TARGET, std::string(PREVIOUS_USER_NOT_CLEARED) + forgot.error());
        return refused(std::string(PREVIOUS_USER_NOT_CLEARED) + forgot.error());
      }
      return refused(PREVIOUS_USER_WAITING);
    }
    if (forgot->unsent_dropped > 0) {
      tracker_core::log::warn(LOG_TARGET, "Another user signed in: deleted " + std::to_string(forgot->unsent_dropped) +
                                              " rows of the previous user's that never reached the server (no "
                                              "sign-in of theirs was left to send them with)");
    }
    app.forget_projects();
    prompts::forget_answers(app);
    app.reset_engine();
  }

  app.apply_reply(reply->clock_offset_ms, std::move(reply->status));
  app.forget_signed_out();
  app.sync_wake.set();
  actions::publish(c.shell, app);
  c.note_window.make_ahead(c.shell, c.app, quick_note::BuildDelay::None);
  return SignInResult{false};
}

std::string still_waiting_text(bool time, std::uint32_t notes, bool consent) {
  constexpr std::string_view try_again = " Connect to the internet, wait a moment, and try again.";
  if (consent) {
    return "Some of your time isn't on the server yet, and it can only be sent once you agree to the notice. Agree to "
           "it, or talk to the owner first.";
  }
  if (time || notes == 0) return "Some of your time isn't on the server yet." + std::string(try_again);
  if (notes == 1) return "A note you wrote isn't on the server yet." + std::string(try_again);
  return std::to_string(notes) + " notes you wrote aren't on the server yet." + std::string(try_again);
}

std::expected<void, CommandError> sign_out(const AccountContext& c) {
  state::AppState& app = *c.app;
  if (app.is_working()) return refused(END_WORK_BEFORE_SIGN_OUT);

  if (!synced_before_sign_out(c)) {
    tracker_core::log::info(LOG_TARGET, "Not signed out: the server is still answering the sync");
    return refused(SERVER_TOO_SLOW_TO_SIGN_OUT);
  }
  // A keyring that can't be read may keep a token it can't give up, and is
  // also what keeps anything waiting from being sent: it is the cause named.
  const auto token = credentials::read_token();
  if (!token) return keyring_refusal("the keyring can't be read", token.error());
  // Without a token nothing can send what waits, and signing out keeps it
  // for the same user's return: a refusal could not help.
  if (*token && has_waiting(app)) {
    bool consent = false;
    {
      auto account = lock(app.account);
      consent = account->has_value() && (*account)->needs_consent;
    }
    const std::uint32_t notes = lock(app.sync_info)->waiting_notes;
    bool time = true;
    {
      auto s = lock(app.store);
      const auto waiting = s->has_waiting_time();
      time = !waiting || *waiting;
    }
    return refused(still_waiting_text(time, notes, consent));
  }

  // Deleted before it is given back, so that a keyring that refuses leaves
  // this PC signed in as it was, here and at the service.
  if (auto deleted = credentials::delete_token(); !deleted)
    return keyring_refusal("the keyring didn't delete the sign-in", deleted.error());
  if (*token) (void)app.api.sign_out(**token);
  app.forget_account();
  c.note_window.forget(c.shell);
  actions::publish(c.shell, app);
  return {};
}

std::expected<void, CommandError> accept_privacy_notice(const AccountContext& c, std::uint32_t notice_version) {
  state::AppState& app = *c.app;
  const auto token = credentials::load();
  if (!token) return refused(actions::SIGN_IN_FIRST);
  auto reply = app.api.consent(*token, notice_version);
  if (!reply) return refused(reply.error());
  app.apply_reply(reply->clock_offset_ms, std::move(reply->status));
  app.sync_wake.set();
  actions::publish(c.shell, app);
  return {};
}

}  // namespace quorvane_lib::commands
