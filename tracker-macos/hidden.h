#pragma once
// Which windows a screenshot hides, and under which name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/private.h"

namespace tracker_macos::hidden {

// Ordinary application windows.
inline constexpr std::int64_t NORMAL_LAYER = 0;
// Windows kept above the ordinary ones: a browser's picture in picture.
inline constexpr std::int64_t FLOATING_LAYER = 3;
// The desktop's panels and docks.
inline constexpr std::int64_t DOCK_LAYER = 20;
// Menu-bar status items: a private program's item stays visible.
inline constexpr std::int64_t STATUS_LAYER = 25;

// A window as the rules see it.
struct Window {
  std::optional<std::string> site;  // the page shown, as its address field says
  std::optional<std::string> title;
  std::string app;
  std::int64_t layer = NORMAL_LAYER;
  bool shows_notifications = false;
  bool browser = false;
  // Not the front program's first window: an open site leaves its title to
  // be judged as well.
  bool behind = false;
  // Sites the window showed moments ago, which it may still draw.
  std::vector<std::string> leaving = {};
  // The page it shows could not be read.
  bool unread = false;
};

// Whether the site the window shows can decide whether it is hidden: the
// site of such a window must be known before a screenshot shows it, except
// for a floating one (see hidden_as).
bool site_counts(const Window& window, const tracker_core::PrivateNames& names);

// The name under which the window is hidden; none when it stays visible.
std::optional<std::string> hidden_as(const Window& window, const tracker_core::PrivateNames& names);

}  // namespace tracker_macos::hidden
