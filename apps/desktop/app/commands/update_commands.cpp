#include "apps/desktop/app/commands/update_commands.h"

#include <atomic>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/log.h"

namespace quorvane_lib::commands {

void update_now(state::AppState& app) {
  auto& updates = app.updates;
  // The install rules read the time first and the wish second.
  updates.asked_ms.store(app.now_ms());
  updates.act_now.store(true);
  updates.task_wake.set();
}

std::string cant_run_message(std::string_view version, std::string_view reason) {
  return "Version " + std::string(version) + " can't be installed: " + std::string(reason) +
         ". Quorvane waits for a version that runs here; your work isn't affected.";
}

std::expected<std::optional<std::string>, CommandError> check_for_updates(ShellPort& shell, state::AppState& app,
                                                                          const updates::Tools& tools) {
  auto offered = updates::check(tools, updates::CHECK_TIMEOUT);
  if (!offered && offered.error().kind == updates::CheckError::Kind::Off) {
    return std::unexpected(
        CommandError{.message = offered.error().text + ".", .code = std::string(UPDATES_OFF_CODE)});
  }
  if (!offered) {
    const bool answered = offered.error().kind == updates::CheckError::Kind::Unusable;
    return std::unexpected(CommandError::from_text(std::string(answered ? UPDATE_OFFER_UNUSABLE : UPDATE_CHECK_FAILED)));
  }
  if (!*offered) return std::nullopt;
  const updates::Offer& offer = **offered;
  // The task refuses such an offer before downloading it, and says nothing
  // the page could wait on: the person hears it now instead.
  if (const auto problem = updates::plan::signed_version_problem(offer.signature, offer.version)) {
    tracker_core::log::warn("quorvane_lib::updates", "Version " + offer.version + " refused: " + *problem);
    return std::unexpected(CommandError::from_text(std::string(UPDATE_OFFER_UNUSABLE)));
  }
  if (const auto why = updates::cant_run(app, offer)) {
    // The reason, not the bare failure, is what the page shows from now on.
    if (const auto download = app.updates.download.get(); download && download->version == offer.version)
      updates::note_download(state::update_context(app, [&] { actions::publish(shell, app); }), std::nullopt);
    return std::unexpected(
        CommandError{.message = cant_run_message(offer.version, *why), .code = std::string(UPDATE_CANT_RUN_CODE)});
  }
  // The task checks again at once and takes the offer.
  app.updates.act_now.store(true, std::memory_order_release);
  app.updates.task_wake.set();
  return offer.version;
}

void dismiss_whats_new(ShellPort& shell, state::AppState& app) {
  state::dismiss_whats_new(app);
  actions::publish(shell, app);
}

}  // namespace quorvane_lib::commands
