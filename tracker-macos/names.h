#pragma once
// The name shown for a program, and whether its category is a game.

#include <optional>
#include <string>
#include <string_view>

namespace tracker_macos::names {

// A few programs are known by a fixed name whatever their bundle calls
// itself; otherwise the localized name, then the executable's file name,
// each cleaned for display. None when nothing usable is left.
std::optional<std::string> app_name(std::optional<std::string_view> bundle_id,
                                    std::optional<std::string_view> localized_name,
                                    std::optional<std::string_view> executable_name);

// An application category that marks a game.
bool is_game_category(std::string_view category);

}  // namespace tracker_macos::names
