#pragma once
// A test's own X session and accessibility bus, in a home of its own: what
// the tests of programs on the accessibility bus start from.

#include <gtest/gtest.h>

#include <memory>

#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system::testing {

class AccessibleDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    if (!A11ySession::available()) GTEST_SKIP() << "dbus-daemon and the accessibility bus are not installed";
    private_home(home.path());
    x = std::make_unique<XSession>();
    ASSERT_TRUE(x->ready()) << "the X session did not start";
    bus = std::make_unique<A11ySession>(home.file("services.log"));
    ASSERT_TRUE(bus->ready()) << "the session bus did not start";
  }

  // The accessibility bus's socket goes in the runtime folder inside.
  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<XSession> x;
  std::unique_ptr<A11ySession> bus;
};

}  // namespace tracker_macos::linux_system::testing
