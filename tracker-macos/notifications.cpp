#include "tracker-macos/notifications.h"

#include "tracker-core/unicode.h"

namespace tracker_macos::notifications {

bool shows_notifications(std::string_view bundle_id) {
  return tracker_core::unicode::equals_ascii_ignoring_case(tracker_core::unicode::trim(bundle_id),
                                                           "com.apple.notificationcenterui");
}

}  // namespace tracker_macos::notifications
