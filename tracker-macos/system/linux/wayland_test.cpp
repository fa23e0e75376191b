// The Wayland connection against a real compositor: sway, headless.

#include "tracker-macos/system/linux/wayland.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <chrono>

#include "tracker-macos/system/linux/testing/wayland_session.h"

namespace tracker_macos::linux_system::wayland {
namespace {

using testing::WaylandSession;

TEST(WaylandConnection, NoSessionTriesNothing) {
  Connection none("");
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.generation(), 0u);
}

TEST(WaylandConnection, ReadsTheGlobalsAndLetsGoOfACompositorThatEnded) {
  if (!WaylandSession::available()) GTEST_SKIP() << "sway is not installed";
  auto session = std::make_unique<WaylandSession>();
  ASSERT_TRUE(session->ready());

  Connection conn(session->wayland_display());
  ASSERT_NE(conn.get(), nullptr);
  EXPECT_EQ(conn.generation(), 1u);
  EXPECT_TRUE(conn.global("wl_seat").has_value());
  EXPECT_FALSE(conn.global("no_such_interface").has_value());
  auto* seat = static_cast<wl_seat*>(conn.bind(wl_seat_interface, 1));
  ASSERT_NE(seat, nullptr);
  int dropped = 0;
  conn.on_drop([&] {
    wl_seat_destroy(seat);
    ++dropped;
  });
  EXPECT_TRUE(conn.roundtrip(std::chrono::seconds(10)));
  EXPECT_TRUE(conn.dispatch(std::chrono::milliseconds(0)));

  session.reset();
  // The next use finds the socket closed: the objects go, then the
  // connection, and a new one waits for the next try.
  EXPECT_FALSE(conn.roundtrip(std::chrono::seconds(10)));
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(conn.get(), nullptr);
  EXPECT_TRUE(conn.globals().empty());
}

}  // namespace
}  // namespace tracker_macos::linux_system::wayland
