#pragma once
// The global hot keys: Ctrl+Alt+S, B, M and W (the work keys, switched
// together) and Ctrl+Alt+N (the note key, quick_note's). Registered through
// the shell (ShellPort::register_hot_key; on X11 x_hot_keys.h grabs them),
// re-applied at start-up, and each press turned into a work action, a window
// change or a page to open.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::quick_note {
class NoteWindow;
}

namespace quorvane_lib::shortcuts {

enum class Key { S, B, M, W, N };
// "Ctrl+Alt+" and the key's letter.
std::string text(Key key);
// The key of that text; none for any other text.
std::optional<Key> key_of(std::string_view accelerator);
// What the key does, as a desktop's list of shortcuts shows it.
std::string_view description(Key key);

enum class Switch { On, Off };

// Registers (On) or unregisters (Off) the four work keys in the order S, B,
// M, W, each only when it is not yet in the wanted state. Fails with
// "Another app already uses {}." naming every key whose call failed, joined
// with " and ", or with NO_GLOBAL_KEYS when the desktop gives none. A press
// reaches pressed() while the state is alive.
std::expected<void, std::string> apply(ShellPort& shell, quick_note::NoteWindow& note,
                                       const std::weak_ptr<state::AppState>& app, Switch on);

// The work keys' choice, as the state shows it and the store keeps it.
void keep(state::AppState& app, Switch on);

// The desktop refused or took back keys after they were registered (a
// desktop that asks the person answers later): the switch that lost a key is
// off and kept off, as when switching it on failed at once, then the status
// is published and the person told why.
void refused(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app,
             const std::vector<std::string>& accelerators, std::string_view why);

// The hot keys now go another way (the shell's hot_key_reach()): the state
// shows it, and the status is published.
void moved(ShellPort& shell, state::AppState& app);

// At start-up: the saved work keys and note key again; failures are logged
// and the stored choices stay.
void restore(ShellPort& shell, quick_note::NoteWindow& note, const std::shared_ptr<state::AppState>& app);

// One press of a key, on the main thread; the note key opens the note.
void pressed(ShellPort& shell, quick_note::NoteWindow& note, state::AppState* app, Key key);

}  // namespace quorvane_lib::shortcuts
