#include "tracker-macos/hidden.h"

namespace tracker_macos::hidden {

std::optional<std::string> hidden_as(const Window& window, const tracker_core::PrivateNames& names) {
  // Banners may show anyone's messages.
  if (window.shows_notifications) return "Notifications";
  if (names.app_is_private(window.app) && window.layer != STATUS_LAYER) return window.app;
  if (!window.browser || window.layer != NORMAL_LAYER) return std::nullopt;
  // The address names the page exactly; a title could name it only by chance.
  if (window.site) {
    if (names.site_is_private(*window.site)) return *window.site;
    return std::nullopt;
  }
  if (window.title && names.title_is_private(*window.title)) return "A private page in " + window.app;
  return std::nullopt;
}

}  // namespace tracker_macos::hidden
