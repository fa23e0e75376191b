#pragma once
// The commands' context a test hands its commands. What the program makes
// once for the life of the process (the main window's shown flag, the note
// window) is the test's own here, and the tasks the commands spawn wait,
// with their names, until the test runs them.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/shell_port.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::testing {

struct CommandReach {
  struct Spawned {
    std::string name;
    tracker_core::threads::Body task;
  };

  // Reaches this one's flag and task list, so it must outlive the context.
  commands::Context context(ShellPort& shell, std::shared_ptr<state::AppState> app) {
    return commands::Context{
        .shell = shell,
        .app = std::move(app),
        .quit_tasks = {},
        .spawn = [this](std::string_view name,
                        tracker_core::threads::Body task) { spawned.push_back({std::string(name), std::move(task)}); },
        .window_shown = window_shown,
        .note = note,
        .update_tools = {},
        .system = nullptr,
    };
  }

  // Runs the waiting tasks in the order spawned, those they spawn in turn
  // too.
  void run_spawned() {
    while (!spawned.empty()) {
      auto tasks = std::exchange(spawned, {});
      for (Spawned& spawned_task : tasks) spawned_task.task();
    }
  }

  std::atomic<bool> window_shown{false};
  quick_note::testing::HeldThreads note_threads;
  quick_note::NoteWindow note{note_threads};
  std::vector<Spawned> spawned;
};

}  // namespace quorvane_lib::testing
