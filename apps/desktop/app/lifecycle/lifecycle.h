#pragma once
// The program's lifecycle above the window toolkit: the log file, the set-up
// step that brings up everything that needs the shared state once the
// shell's event loop is ready, the window events and the fit of the main
// window to its screen. The program's run (apps/desktop/program/run.h)
// starts the toolkit and calls into these.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/credentials/store.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/tray/tray.h"
#include "apps/desktop/app/updates/task/install.h"
#include "tracker-macos/mac_system.h"

namespace quorvane_lib::quick_note {
class NoteWindow;
}

namespace quorvane_lib::lifecycle {

// The product name and ".log", in folders::log_folder().
inline constexpr std::string_view LOG_FILE = "Quorvane.log";

// Also writes the log to LOG_FILE in the folder (made private to the user),
// begun anew when it already holds the size limit. False when the file
// cannot be had; standard output still gets every line.
bool open_log_file(const std::filesystem::path& folder);

// What the set-up step needs besides the shell.
struct Setup {
  ShellPort& shell;
  state::LoadSetup load;
  // The machine the tracker reads and the power-off notice comes from. It
  // must live as long as the process.
  tracker_macos::MacSystem& system;
  // The quick-note window, built ahead here and dropped when the sync finds
  // the person signed out. It must live as long as the process.
  quick_note::NoteWindow& note;
  // Fits the main window to its screen's work area (fit below); the shell's.
  std::function<void()> fit_main_window;
  // The compiled-in updater key (Base64 of the minisign public key; empty:
  // nothing installs) and the identifier naming the cache folder.
  std::string update_key;
  std::string identifier;
  // Told after each tracking cycle, on the tracker thread; none: nobody asks.
  std::function<void()> tracker_cycled = {};
};

// What the set-up step started. The threads run for the life of the process
// (a quit that goes through asks the update loop to stop first) and are
// never joined: the caller keeps this until the process ends.
struct Running {
  std::shared_ptr<state::AppState> app;
  actions::QuitTasks quit_tasks;
  std::jthread tracker;
  std::jthread sync;
  // Wakes the sync task when the keyring may have become readable.
  std::unique_ptr<credentials::KeyringWatch> keyring_watch;
  std::jthread updates;
  // The update task's tools, which the quit tasks and the page's commands
  // are given too.
  updates::Tools update_tools;
  // The tray, once the shell has an icon for it (none without a session bus).
  std::unique_ptr<tray::Tray> tray;
};

// The set-up step, once, on the main thread when the event loop is ready:
// loads the state (its failure ends the set-up with the error text), sets
// the crash-report switch from the stored choice, then starts the tracker
// thread, the sync task (woken too when the keyring may have become
// readable) and the update task, builds the quick-note window
// ahead, hooks the power-off notice (work ends, then the last sync within
// its bound), publishes the first status and fits the main window.
std::expected<std::unique_ptr<Running>, std::string> app_setup(Setup& setup);

// What the quit paths run for what the set-up started: the last sync pass
// (which drops the note when it finds the person signed out), the install at
// quit, and the stop of the update loop once a quit goes through.
actions::QuitTasks quit_tasks(ShellPort& shell, quick_note::NoteWindow& note, Running& running);

// The tools the updates run with: the platform's updater and the
// compiled-in key.
updates::Tools update_tools(ShellPort& shell, const std::shared_ptr<state::AppState>& app, const Setup& setup);

// --- Window events ---------------------------------------------------------

// A close request, which never closes a window: the note window is asked to
// close itself ("close-note"); the main window shows the close hint the
// first time and hides afterwards (hides at once before the state is
// loaded: app none).
void on_close_requested(ShellPort& shell, std::string_view label, state::AppState* app);
// A window gained the focus: the main window wakes the sync task when the
// full-answer rule asks for it. None: the state is not loaded yet.
void on_focus_gained(std::string_view label, state::AppState* app);
// A window came back into view after it missed a status while away: every
// window gets a fresh one (those still away hold it back). None: the state
// is not loaded yet, and the page asks for its status itself.
void on_missed_status(ShellPort& shell, state::AppState* app);
// An item of the tray, the menu bar or a pop-up menu was chosen: the
// application menu's handler and the tray's both get its id and each acts
// on its own ids. running none: the state is not loaded yet.
void on_menu_clicked(ShellPort& shell, quick_note::NoteWindow& note, Running* running, std::string_view id);
// Another launch of the program asked this one to come forward.
void on_second_instance(ShellPort& shell);
// What the person is told ended the day when the session ends: a
// power-off, a logout, or (when the system says neither, or can't be asked)
// that the program was told to close.
notes::EndCause end_cause(tracker_macos::SessionEnding why);
// Whether this instance is on its way out (a quit under way, or the
// session's end): a later launch then waits for it to end, and runs.
bool quitting(const Running* running);
// The session ends without asking (a logout, systemd stopping the program,
// the terminal closing, Ctrl+C): end_session in the background, then the
// program exits with code 0. Only the first call acts.
void on_session_end(ShellPort& shell, Running* running);
// The update loop is asked to stop, then work ends as at power-off and the
// last sync runs within its bound (not after the power-off notice did it),
// in the caller's thread; once per process (later callers wait until it is
// done). running none: the state is not loaded yet, nothing to do.
void end_session(Running* running);

// --- Fitting the main window -----------------------------------------------

// The new outer size of a window taller than the work area: its width, the
// work area's height. None when it fits (exactly as tall fits).
std::optional<PhysicalSize> fitted_size(PhysicalSize outer, PhysicalSize work_area);

}  // namespace quorvane_lib::lifecycle
