#include "tracker-macos/hidden.h"

namespace tracker_macos::hidden {

namespace {

bool private_program(const Window& window, const tracker_core::PrivateNames& names) {
  return names.app_is_private(window.app) && window.layer != STATUS_LAYER;
}

}  // namespace

bool site_counts(const Window& window, const tracker_core::PrivateNames& names) {
  return !window.shows_notifications && !private_program(window, names) && window.browser &&
         (window.layer == NORMAL_LAYER || window.layer == FLOATING_LAYER);
}

std::optional<std::string> hidden_as(const Window& window, const tracker_core::PrivateNames& names) {
  // Banners may show anyone's messages.
  if (window.shows_notifications) return "Notifications";
  if (private_program(window, names)) return window.app;
  if (!site_counts(window, names)) return std::nullopt;
  // A browser's floating window shows one of its pages, a video of a tab
  // put away as often as not: when its own page can't be read, the page
  // may be any of the browser's, and it is hidden as the browser's
  // whenever a page can be private at all.
  if (window.unread && window.layer == FLOATING_LAYER && (!names.sites.empty() || !names.apps.empty())) {
    return window.app;
  }
  // The address names the page exactly; a title could name it only by
  // chance, so the front window's site alone decides. Behind it a title
  // that names a private item hides the window on an open site too: reading
  // those windows' sites hides more, never less.
  if (window.site && names.site_is_private(*window.site)) return *window.site;
  for (const std::string& left : window.leaving) {
    if (names.site_is_private(left)) return left;
  }
  if (window.site && !window.behind) return std::nullopt;
  if (window.title && names.title_is_private(*window.title)) return "A private page in " + window.app;
  return std::nullopt;
}

}  // namespace tracker_macos::hidden
