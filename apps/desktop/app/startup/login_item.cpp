#include "apps/desktop/app/startup/login_item.h"

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "tracker-core/log.h"
#include "tracker-macos/mac_impl/startup.h"
#include "tracker-macos/mac_system.h"

namespace quorvane_lib::startup {

namespace {

namespace impl = tracker_macos::mac_impl::startup;
constexpr std::string_view LOG_TARGET = "quorvane_lib::startup";

constexpr tracker_core::SystemText NOT_REGISTERED{
    .on_mac = "Couldn't set the app to open with Windows: ",
    .on_windows = "Couldn't set the app to open with Windows: ",
    .on_linux = "Couldn't set the app to open at login: ",
};
constexpr tracker_core::SystemText NOT_KEPT{
    .on_mac = "Couldn't keep that the app opens with Windows: ",
    .on_windows = "Couldn't keep that the app opens with Windows: ",
    .on_linux = "Couldn't keep that the app opens at login: ",
};
constexpr tracker_core::SystemText NOT_CHANGED{
    .on_mac = "Couldn't change whether the app opens with Windows: ",
    .on_windows = "Couldn't change whether the app opens with Windows: ",
    .on_linux = "Couldn't change whether the app opens at login: ",
};

bool settled(state::AppState& app) {
  auto store = base::lock(app.store);
  auto read = store->meta<bool>(store::meta_key::startup_set_up);
  return read && read->value_or(false);
}

store::Done note_settled(state::AppState& app) {
  auto store = base::lock(app.store);
  return store->set_meta(store::meta_key::startup_set_up, true);
}

}  // namespace

void set_up(tracker_macos::MacSystem& system, state::AppState& app) {
  const auto exe = system.executable_path();
  if (!exe) return;
  const bool was_settled = settled(app);
  const auto entry = impl::startup_entry(system);
  if (!entry.command && !was_settled) {
    if (auto failed = impl::set_startup_command(system, impl::startup_command(*exe))) {
      tracker_core::log::warn(LOG_TARGET, std::string(NOT_REGISTERED.here()) + *failed);
      return;
    }
  }
  if (was_settled) return;
  if (auto done = note_settled(app); !done) {
    tracker_core::log::warn(LOG_TARGET, std::string(NOT_KEPT.here()) + done.error().text());
  }
}

std::expected<std::optional<bool>, std::string> set(tracker_macos::MacSystem& system, state::AppState& app, bool on) {
  std::optional<std::string> failed;
  if (on) {
    const auto exe = system.executable_path();
    if (!exe) return std::unexpected(std::string("Couldn't find this program's own file"));
    failed = impl::set_startup_command(system, impl::startup_command(*exe));
    if (!failed) impl::approve_startup(system);
  } else {
    failed = impl::remove_startup(system);
  }
  if (failed) {
    tracker_core::log::warn(LOG_TARGET, std::string(NOT_CHANGED.here()) + *failed);
    return std::unexpected(std::string(NOT_ACCEPTED.here()));
  }
  (void)note_settled(app);
  return opens(system);
}

bool opens(tracker_macos::MacSystem& system) {
  const auto entry = impl::startup_entry(system);
  return entry.command.has_value() && !entry.needs_approval;
}

}  // namespace quorvane_lib::startup
