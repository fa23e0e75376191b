#pragma once
// The page commands that decide who is signed in on this computer: signing
// in (with a second-factor code when the account asks for one), signing out
// and agreeing to the privacy notice. Each waits on the service, so the
// command layer runs them as tasks; none holds a lock of the state across a
// request, a keyring call or a sync pass.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/shell_port.h"
#include "tracker-core/json_fwd.h"

namespace quorvane_lib::state {
class AppState;
}
namespace quorvane_lib::quick_note {
class NoteWindow;
}

namespace quorvane_lib::commands {

inline constexpr std::string_view SIGN_IN_FAILED = "Sign-in failed. Please try again.";
inline constexpr std::string_view SIGN_IN_NOT_SAVED = "Couldn't save the sign-in on this PC: ";
// A user change that would delete the previous user's unsent time while
// their sign-in could still send it.
inline constexpr std::string_view PREVIOUS_USER_WAITING =
    "Time recorded on this PC by the previous user isn't on the server yet. Connect to the internet and try again, "
    "or let that user sign in to send it first.";
inline constexpr std::string_view PREVIOUS_USER_NOT_CLEARED = "Couldn't clear the previous user's records on this PC: ";
inline constexpr std::string_view END_WORK_BEFORE_SIGN_OUT = "End Work before signing out.";
// Signing out waits this long for the sync pass that sends what waits; a
// service slower than that gets this refusal while the pass goes on.
inline constexpr std::chrono::milliseconds SIGN_OUT_SYNC_BOUND{10'000};
inline constexpr std::string_view SERVER_TOO_SLOW_TO_SIGN_OUT =
    "The server is slow to answer, so some of your time may not be on it yet. Wait a moment and try again.";
// The keyring keeps the device token: while it can't be read or can't delete
// it, a sign-out is refused, since the token could still sign this PC in.
inline constexpr std::string_view KEYRING_LOCKED_SIGN_OUT =
    "Unlock your keyring to sign out. Quorvane can't remove your sign-in from this PC while the keyring is locked.";
inline constexpr std::string_view KEYRING_UNREADABLE_SIGN_OUT =
    "Quorvane can't reach the keyring that keeps your sign-in, so it can't sign this PC out. Try again once the "
    "keyring answers.";

// The answer to sign_in: true when the service asks for a second-factor
// code and nothing was signed in.
struct SignInResult {
  bool code_needed = false;

  friend bool operator==(const SignInResult&, const SignInResult&) = default;
};

// {"codeNeeded": ...}
void to_json(tracker_core::json::Out& out, const SignInResult& result);

// What the account commands work with.
struct AccountContext {
  ShellPort& shell;
  std::shared_ptr<state::AppState> app;
  // Built ahead for the new account, told to drop its note at sign-out.
  quick_note::NoteWindow& note_window;
  // How long sign_out waits for its sync pass.
  std::chrono::milliseconds sign_out_bound = SIGN_OUT_SYNC_BOUND;
};

// Signs in with the e-mail (trimmed), the password as given and the code
// (trimmed; blank is none). Another user than the last one gets a clean
// computer: the previous user's records are deleted in one transaction
// after the new device token is kept. While the previous user's token is
// here, what still waits is sent with it first, and none of it is deleted
// unsent: the sign-in is refused with PREVIOUS_USER_WAITING instead. With no
// token left to send it with, it is deleted with the rest, and the count
// logged.
std::expected<SignInResult, CommandError> sign_in(const AccountContext& c, std::string_view email,
                                                  std::string_view password, std::optional<std::string_view> code);

// Sends what waits, then signs the device out, unless work is open or
// something still waits to be sent while a token could still send it. The
// records stay for the same user's return. A sync pass that outlasts the
// bound is left to go on, and the sign-out is refused meanwhile; asked again
// while it runs, the sign-out waits for that pass instead of sending beside
// it. A keyring that can't be read, or can't delete the token, refuses it
// too, changing nothing: a sign-out that succeeds leaves no token behind.
std::expected<void, CommandError> sign_out(const AccountContext& c);

// The refusal of sign_out when something still waits: unsent time, the
// count of unsent notes, and whether the account waits for consent.
std::string still_waiting_text(bool time, std::uint32_t notes, bool consent);

// The signed-in user agrees to that version of the privacy notice.
std::expected<void, CommandError> accept_privacy_notice(const AccountContext& c, std::uint32_t notice_version);

}  // namespace quorvane_lib::commands
