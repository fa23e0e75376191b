// The shared X connection on a server that lacks extensions, as XWayland
// lacks the screen-saver and DPMS ones: nothing it lacks is asked for, and a
// connection that breaks anyway is closed and replaced, never kept.

#include "tracker-macos/system/linux/x11.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/screensaver.h>

#include <memory>

#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/input.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/screens.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system {
namespace {

using testing::XSession;

class LackingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    testing::private_home(home.path());
    session = std::make_unique<XSession>("1024x768x24",
                                         std::vector<std::string>{"-extension", "MIT-SCREEN-SAVER", "-extension", "DPMS"});
    ASSERT_TRUE(session->ready()) << "the X session did not start";
  }

  // This process's connections to the server, the session's own among them.
  int connections() { return session->clients_of(::getpid()); }

  tracker_core::testing::TempFolder home;
  std::unique_ptr<XSession> session;
};

TEST_F(LackingServer, EveryReadingStillWorksOnTheOneConnection) {
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  const auto message = session->start({"xmessage", "-geometry", "300x100+10+10", "front"});
  ASSERT_TRUE(message);
  LinuxSystem sys;
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == *message; })) << "xmessage never came to the front";
  const int before = connections();

  // The idle clock and the screen's power state need the missing extensions:
  // no input is known.
  EXPECT_GT(sys.seconds_since_input(EventSourceState::CombinedSession), 0);
  EXPECT_FALSE(sys.main_display_asleep());
  ASSERT_TRUE(sys.active_displays(16));
  EXPECT_EQ(sys.front_pid(), *message) << "the connection was closed by a request the server lacks";
  EXPECT_TRUE(sys.on_screen_windows());
  EXPECT_EQ(connections(), before + 1) << "only the idle clock's own was made";
}

TEST_F(LackingServer, ABrokenConnectionIsClosedOnceNoReadingHoldsItAndReplacedAtTheNextTry) {
  tracker_core::ManualClock clock(0, 1'000'000'000);
  const std::int64_t retry_ms = x11::retry_period().count();
  const int alone = connections();
  x11::Connection x(session->display(), clock);

  auto held = std::make_unique<x11::Connection::Hold>(x);
  xcb_connection_t* first = x.get();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(x.has(xcb_screensaver_id));
  EXPECT_EQ(x.generation(), 1u);
  EXPECT_EQ(connections(), alone + 1);

  // A request the server lacks: XCB gives up the connection for good.
  xcb_screensaver_query_info(first, x.root());
  xcb_flush(first);
  ASSERT_NE(xcb_connection_has_error(first), 0);

  // Within the retry period nothing new is tried; the broken one stays open
  // (and usable for its errors) while a reading holds it.
  EXPECT_EQ(x.get(), nullptr);
  EXPECT_EQ(xcb_connection_has_error(first), XCB_CONN_CLOSED_EXT_NOTSUPPORTED);
  clock.advance_ms(retry_ms);
  xcb_connection_t* second = x.get();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(x.generation(), 2u);
  EXPECT_NE(x.atom("WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_NONE));
  EXPECT_EQ(connections(), alone + 2);

  held.reset();
  EXPECT_TRUE(session->wait_for([&] { return connections() == alone + 1; })) << connections();

  // A connection that lived past the period is replaced at the next use.
  clock.advance_ms(retry_ms);
  {
    const auto hold = x.hold();
    xcb_screensaver_query_info(second, x.root());
    xcb_flush(second);
    EXPECT_NE(x.get(), nullptr);
    EXPECT_EQ(x.generation(), 3u);
  }
  EXPECT_TRUE(session->wait_for([&] { return connections() == alone + 1; })) << connections();
}

}  // namespace
}  // namespace tracker_macos::linux_system
