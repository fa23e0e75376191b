#pragma once
// What the quit paths need of the neighbours that run after them, apart from
// the actions themselves, so that whoever hands them on (the commands'
// context, the tray) needs only this.

#include <chrono>
#include <functional>

#include "apps/desktop/app/shell_port.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::actions {

// A missing function does nothing; a missing spawn runs the task on a
// thread of its own (tracker_core::threads::spawn).
struct QuitTasks {
  // Runs the task in the background and returns at once.
  tracker_core::threads::Spawn spawn;
  // One sync pass, abandoned at the deadline.
  std::function<void(state::AppState&, std::chrono::steady_clock::time_point deadline)> sync_once;
  // Installs a ready update without restarting (checking the offer again,
  // bounded); the update module's install-on-quit.
  std::function<void(ShellPort&, state::AppState&)> install_on_quit;
  // Asks the update loop to stop once the quit goes through: no check or
  // download begins after it, and the exit doesn't wait for one under way.
  std::function<void()> stop_updates;
};

}  // namespace quorvane_lib::actions
