#pragma once
// What the update subsystem's operations reach of the application state
// (updates::Context), and the release notes read and dismissed through it.

#include <functional>
#include <optional>

#include "apps/desktop/app/updates/updates.h"

namespace quorvane_lib::state {

class AppState;

// The context of the running application; publish as the caller publishes.
updates::Context update_context(AppState& app, std::function<void()> publish);

// updates::whats_new and updates::dismiss_whats_new on the running
// application; neither publishes.
std::optional<updates::WhatsNew> whats_new(AppState& app);
void dismiss_whats_new(AppState& app);

}  // namespace quorvane_lib::state
