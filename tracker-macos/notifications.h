#pragma once
// The system's notification banners, which screenshots always hide.

#include <string_view>

namespace tracker_macos::notifications {

// True for Notification Center's own process.
bool shows_notifications(std::string_view bundle_id);

}  // namespace tracker_macos::notifications
