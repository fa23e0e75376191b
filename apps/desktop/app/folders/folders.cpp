#include "apps/desktop/app/folders/folders.h"

#include <simdjson.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tracker-core/file.h"

namespace quorvane_lib::folders {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  if (text.empty() || !simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  fs::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path home() { return absolute_env("HOME").value_or(fs::path("/")); }

// The build names the folders after the application identifier.
fs::path app(const fs::path& base) { return base / QUORVANE_IDENTIFIER_BUILD; }

}  // namespace

fs::path data_home() { return absolute_env("XDG_DATA_HOME").value_or(home() / ".local/share"); }
fs::path cache_home() { return absolute_env("XDG_CACHE_HOME").value_or(home() / ".cache"); }
fs::path state_home() { return absolute_env("XDG_STATE_HOME").value_or(home() / ".local/state"); }
std::optional<fs::path> runtime_home() { return absolute_env("XDG_RUNTIME_DIR"); }

fs::path data_folder() { return app(data_home()); }
fs::path cache_folder() { return app(cache_home()); }
fs::path state_folder() { return app(state_home()); }
fs::path log_folder() { return state_folder() / "logs"; }

fs::path instance_folder() {
  if (auto runtime = runtime_home()) return app(*runtime);
  return state_folder();
}

std::vector<std::string> make_private() {
  namespace file = tracker_core::file;
  // The instance folder is the single-instance guard's: it makes the folder
  // private and refuses one that was left open.
  const fs::path kept[] = {data_folder(), cache_folder(), state_folder()};
  std::vector<std::string> problems;
  for (const fs::path& folder : kept) {
    auto made = file::make_private_folder(folder);
    if (made) made = file::make_private_below(folder);
    if (!made) problems.push_back("Couldn't make " + folder.string() + " private: " + made.error().message());
  }
  return problems;
}

}  // namespace quorvane_lib::folders
