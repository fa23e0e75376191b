#pragma once
// The set-up of the updates at launch, before the update task starts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane_lib::state {
class AppState;
}  // namespace quorvane_lib::state

namespace quorvane_lib::updates {

// Where packages may be kept: the application's cache folder, else its data
// folder (with the reason when there is none).
struct Folders {
  std::expected<std::filesystem::path, std::string> cache;
  std::expected<std::filesystem::path, std::string> data;
};

// The cache folder "$XDG_CACHE_HOME/<identifier>" (else under
// "$HOME/.cache") and the data folder "$XDG_DATA_HOME/<identifier>" (else
// under "$HOME/.local/share").
Folders folders_from_environment(std::string_view identifier);

// The set-up at launch: notes the start as a wake, forgets an install that
// took, restores a kept package newer than the running version, chooses
// the keep folder, and lets a package from before install at once when the
// rules allow it. Publishes nothing.
void set_up(state::AppState& app, const Folders& folders);

}  // namespace quorvane_lib::updates
