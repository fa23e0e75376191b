#pragma once
// The page commands of the quick-note window and the preference switches
// that live in the state: each a thin call into the quick note, the
// stored choices or the what's-new notes.

#include <optional>

#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::commands {

// Keeps the draft (none or a blank body deletes it), then closes the
// window; a draft that cannot be kept leaves the window open.
quick_note::Result close_note(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app,
                              const std::optional<quick_note::Draft>& draft);
// Deletes the kept draft; the window is not touched.
quick_note::Result discard_note_draft(state::AppState& app);
// Switches the note hot key and keeps the choice; not published.
quick_note::Result set_note_key(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app, bool on);

// The switches shown in the status: set, kept under their meta keys (a
// failed write is logged) and published.
void set_task_toasts(ShellPort& shell, state::AppState& app, bool on);
// Also lets error reports out, or stops them, at once.
void set_crash_reports(ShellPort& shell, state::AppState& app, bool on);

}  // namespace quorvane_lib::commands
