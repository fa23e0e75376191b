#include "apps/desktop/app/updates/task/set_up.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/task/install.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/checked.h"
#include "tracker-core/log.h"

namespace quorvane_lib::updates {
namespace {

namespace fs = std::filesystem;
namespace log = tracker_core::log;
namespace meta_key = store::meta_key;
using base::lock;
using tracker_core::checked::sat_sub;

constexpr std::string_view TARGET = "quorvane_lib::updates";

fs::path folder_from(const char* xdg, std::string_view fallback_under_home, std::string_view identifier,
                     std::string& error) {
  if (const char* v = std::getenv(xdg); v && *v && fs::path(v).is_absolute()) return fs::path(v) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute()) {
    error = "no home folder";
    return {};
  }
  return fs::path(home) / fallback_under_home / identifier;
}

}  // namespace

Folders folders_from_environment(std::string_view identifier) {
  Folders folders{std::unexpected(std::string()), std::unexpected(std::string())};
  std::string error;
  if (fs::path cache = folder_from("XDG_CACHE_HOME", ".cache", identifier, error); !cache.empty()) {
    folders.cache = std::move(cache);
  } else {
    folders.cache = std::unexpected(error);
  }
  if (fs::path data = folder_from("XDG_DATA_HOME", ".local/share", identifier, error); !data.empty()) {
    folders.data = std::move(data);
  } else {
    folders.data = std::unexpected(error);
  }
  return folders;
}

void set_up(state::AppState& app, const Folders& folders) {
  Updates& u = app.updates;
  const std::int64_t now = app.now_ms();
  u.woke_ms.store(now);

  {
    auto store = lock(app.store);
    std::optional<plan::Attempt> attempt;
    if (auto read = store->meta<plan::Attempt>(meta_key::update_attempt)) attempt = std::move(*read);
    if (attempt && attempt->from != app.version) {
      if (const store::Done gone = store->delete_meta(meta_key::update_attempt); !gone)
        log::warn(TARGET, "Couldn't forget the last install: " + gone.error().text());
    } else if (attempt) {
      log::warn(TARGET, "Version " + attempt->to + " didn't install (tried " + std::to_string(attempt->count) +
                            " times so far): the next try waits");
    }
  }

  std::optional<fs::path> folder;
  if (folders.cache) {
    folder = *folders.cache / "updates";
  } else if (folders.data) {
    folder = *folders.data / "updates";
  } else {
    log::warn(TARGET, "No folder to keep updates in (" + folders.data.error() + "): they wait in memory");
  }

  if (folder) {
    auto store = lock(app.store);
    std::optional<plan::Kept> kept;
    if (auto read = store->meta<plan::Kept>(meta_key::update_kept)) kept = std::move(*read);
    const auto path = plan::kept_file(*folder, kept, app.version);
    if (!path) {
      if (const store::Done gone = store->delete_meta(meta_key::update_kept); !gone)
        log::warn(TARGET, "Couldn't forget the kept update: " + gone.error().text());
      lock(u.ready)->reset();
    } else {
      // Always kept before this start, which the wake rule relies on.
      *lock(u.ready) = Ready{.package = Ready::File{*path},
                             .version = kept->version,
                             .signature = kept->signature,
                             .since_ms = std::min(kept->since_ms, sat_sub(now, std::int64_t{1}))};
    }
  }
  u.folder.set(folder);

  if (const auto version = ready_version(state::update_context(app, [] {})); version && installs(app)) {
    log::info(TARGET, "Version " + *version + " was downloaded before: it installs now");
    u.from_before.store(true);
    // The set-up step publishes right after.
    u.status.set(UpdateStatus{.version = *version, .installing = true});
  }
}

}  // namespace quorvane_lib::updates
