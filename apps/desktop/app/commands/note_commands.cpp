#include "apps/desktop/app/commands/note_commands.h"

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/try.h"

namespace quorvane_lib::commands {

quick_note::Result close_note(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app,
                              const std::optional<quick_note::Draft>& draft) {
  TRY(quick_note::set_draft(app, draft));
  note.close(shell);
  return {};
}

quick_note::Result discard_note_draft(state::AppState& app) { return quick_note::set_draft(app, std::nullopt); }

quick_note::Result set_note_key(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app, bool on) {
  return quick_note::set_key(shell, note, app, on);
}

void set_task_toasts(ShellPort& shell, state::AppState& app, bool on) {
  app.plans.task_toasts.store(on, std::memory_order_relaxed);
  state::save(app, store::meta_key::task_toasts, on);
  actions::publish(shell, app);
}

void set_crash_reports(ShellPort& shell, state::AppState& app, bool on) {
  app.plans.crash_reports.store(on, std::memory_order_relaxed);
  state::save(app, store::meta_key::crash_reports, on);
  crash_reports::ON.store(on);
  actions::publish(shell, app);
}

}  // namespace quorvane_lib::commands
