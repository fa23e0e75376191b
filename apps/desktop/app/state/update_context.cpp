#include "apps/desktop/app/state/update_context.h"

#include <utility>

#include "apps/desktop/app/state/app_state.h"

namespace quorvane_lib::state {

updates::Context update_context(AppState& app, std::function<void()> publish) {
  return updates::Context{.updates = app.updates,
                          .store = app.store,
                          .running_version = app.version,
                          .now_ms = [&app] { return app.now_ms(); },
                          .publish = std::move(publish)};
}

// Reading or dismissing the notes publishes nothing.
std::optional<updates::WhatsNew> whats_new(AppState& app) { return updates::whats_new(update_context(app, [] {})); }

void dismiss_whats_new(AppState& app) { updates::dismiss_whats_new(update_context(app, [] {})); }

}  // namespace quorvane_lib::state
