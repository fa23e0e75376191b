#pragma once
// The person's work actions: start and end work, pick a project and task,
// take, ask for or end a break, record a meeting, answer the away question,
// and quit. Each checks what it can locally and refuses with a sentence for
// the person, or asks the engine for the change and runs one common tail that
// records it, wakes the tracker and the sync task and publishes the status.
//
// A refusal changes nothing: nothing is recorded or published. An engine
// that declines (an empty list of changes) is no refusal: the tail still
// runs. No action holds a lock across another AppState operation that takes
// the same one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/app/actions/quit_tasks.h"
#include "apps/desktop/app/notes/notes.h"
#include "apps/desktop/app/shell_port.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::actions {

using state::AppState;

// Success, or the refusal's text for the person, unchanged.
using Result = std::expected<void, std::string>;

inline constexpr std::string_view SIGN_IN_FIRST = "Please sign in first.";
inline constexpr std::string_view CONSENT_FIRST = "Please read and agree to the privacy notice first.";
inline constexpr std::string_view PROJECT_GONE = "That project isn't available any more. Please choose another one.";
inline constexpr std::string_view PROJECT_NEEDED =
    "Please choose a project: your company asks what you're working on.";
inline constexpr std::string_view TASK_GONE = "That task isn't in the list any more. Please choose another one.";
inline constexpr std::string_view TASK_WITHOUT_PROJECT = "Please choose the task's project first.";
inline constexpr std::string_view NOT_APPROVED = "This break isn't approved, or it was taken already.";
inline constexpr std::string_view MEETING_NOTE_NEEDED =
    "Write what the meeting is, for example \"Client visit in cabin 2\".";
inline constexpr std::string_view AWAY_NOTE_NEEDED =
    "Write what you were doing, for example \"Meeting in the cabin\".";
inline constexpr std::string_view END_WORK_FIRST =
    "End Work first: during work the app closes only with End Work & Quit.";

Result start_work(ShellPort& shell, AppState& app, std::optional<std::string> project_id,
                  std::optional<std::string> task_id);
// Starts work on the last project; when there is none and the company asks
// for one, only shows the main window.
Result start_work_from_tray(ShellPort& shell, AppState& app);
// None and none: the project is chosen automatically.
Result set_project(ShellPort& shell, AppState& app, std::optional<std::string> project_id,
                   std::optional<std::string> task_id);
// Whether a break is the lunch break.
enum class Lunch { No, Yes };
// A free break; minutes (none or 0: no planned end) and lunch plan its end.
Result take_break(ShellPort& shell, AppState& app, std::optional<std::uint32_t> minutes, Lunch lunch);
// The refusal for a break once the free break time is used up.
std::string break_used_up(AppState& app);
Result ask_for_break(ShellPort& shell, AppState& app, std::string_view note);
void urgent_break(ShellPort& shell, AppState& app, std::string_view note);
Result take_approved_break(ShellPort& shell, AppState& app, std::string_view request_id);
Result start_meeting(ShellPort& shell, AppState& app, std::string_view note, std::optional<std::uint32_t> minutes);
void end_meeting(ShellPort& shell, AppState& app);
void back_to_work(ShellPort& shell, AppState& app);
// answer: "not_break" (needs a note), "break", anything else dismisses.
Result answer_question(ShellPort& shell, AppState& app, std::string_view answer, std::string_view note);
void end_work(ShellPort& shell, AppState& app);

// The tail of every action that called the engine, whatever it returned.
void after_change(ShellPort& shell, AppState& app, std::span<const tracker_core::Change> changes);
// Builds the status, sends it as "status" to every window and gives the
// tray the same value.
void publish(ShellPort& shell, AppState& app);

Result check_project(AppState& app, const std::optional<std::string>& project_id);
Result check_task(AppState& app, const std::optional<std::string>& project_id, const std::optional<std::string>& task_id);

// How long End Work & Quit waits for its last sync pass.
inline constexpr std::chrono::seconds LAST_SYNC_BOUND{5};

// Refused while work is open; otherwise sets quitting and, in the
// background, installs a ready update and exits unless work started.
Result quit(ShellPort& shell, const std::shared_ptr<AppState>& app, const QuitTasks& tasks);
// Ends work, then in the background: one bounded sync pass, a ready update,
// and the exit unless work started meanwhile. Returns at once.
void end_work_and_quit(ShellPort& shell, const std::shared_ptr<AppState>& app, const QuitTasks& tasks);
// Stops the update loop and exits with code 0, or stays open (and clears
// quitting) when work was started while the program was closing.
void close_unless_working(ShellPort& shell, AppState& app, const QuitTasks& tasks);
// The computer is powering off (or the session ends otherwise, as the cause
// says): ends and records work, and notes it with the cause, with no
// publishing and no waking.
void end_work_for_shutdown(AppState& app, notes::EndCause cause = notes::EndCause::Shutdown);

}  // namespace quorvane_lib::actions
