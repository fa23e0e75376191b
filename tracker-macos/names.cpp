#include "tracker-macos/names.h"

#include <array>
#include <utility>

#include "tracker-core/names.h"
#include "tracker-core/unicode.h"

namespace tracker_macos::names {
namespace {

using tracker_core::unicode::equals_ascii_ignoring_case;

// Bundle identifiers are compared without regard to ASCII case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FIXED_NAMES{{
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.VSCode", "Visual Studio Code"},
    {"com.microsoft.VSCodeInsiders", "Visual Studio Code - Insiders"},
}};

constexpr std::string_view GAMES = "public.app-category.games";
constexpr std::string_view CATEGORY_PREFIX = "public.app-category.";
constexpr std::string_view GAMES_SUFFIX = "-games";

}  // namespace

std::optional<std::string> app_name(std::optional<std::string_view> bundle_id,
                                    std::optional<std::string_view> localized_name,
                                    std::optional<std::string_view> executable_name) {
  if (bundle_id) {
    for (const auto& [id, name] : FIXED_NAMES) {
      if (equals_ascii_ignoring_case(*bundle_id, id)) return std::string(name);
    }
  }
  if (localized_name) {
    if (auto name = tracker_core::names::clean_name(*localized_name)) return name;
  }
  if (executable_name) return tracker_core::names::clean_name(*executable_name);
  return std::nullopt;
}

bool is_game_category(std::string_view category) {
  const std::string c = tracker_core::unicode::ascii_lower(tracker_core::unicode::trim(category));
  if (c == GAMES) return true;
  return c.size() >= 20 && c.starts_with(CATEGORY_PREFIX) && c.ends_with(GAMES_SUFFIX);
}

}  // namespace tracker_macos::names
