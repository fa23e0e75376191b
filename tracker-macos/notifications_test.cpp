#include "tracker-macos/notifications.h"

#include <gtest/gtest.h>

namespace tracker_macos::notifications {
namespace {

TEST(Notifications, OnlyNotificationCenterInAnyCase) {
  EXPECT_TRUE(shows_notifications("com.apple.notificationcenterui"));
  EXPECT_TRUE(shows_notifications("com.apple.NotificationCenterUI"));
  EXPECT_TRUE(shows_notifications(" com.apple.notificationcenterui\n"));
  EXPECT_FALSE(shows_notifications("com.apple.notificationcenterui.agent"));
  EXPECT_FALSE(shows_notifications("com.apple.notificationcenter"));
  EXPECT_FALSE(shows_notifications(""));
}

}  // namespace
}  // namespace tracker_macos::notifications
