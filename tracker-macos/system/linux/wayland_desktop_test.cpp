// The Linux system on a Wayland session: sway, headless, with native
// Wayland programs (foot) and, where a test needs it, X programs on
// XWayland. Each test starts its own session in a temporary home.

#include "tracker-macos/system/linux/wayland_desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tracker-core/private.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/wayland_session.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system {
namespace {

using testing::WaylandSession;

// A screenful of upright stripes a cell wide: no pixelated block keeps them.
const std::string STRIPES = "i=0; while [ $i -lt 4000 ]; do printf '\\342\\226\\210 '; i=$((i+1)); done; sleep 600";

class WaylandDesktop : public ::testing::Test {
 protected:
  void start(WaylandSession::XWayland x = WaylandSession::XWayland::Off) {
    if (!WaylandSession::available(x) || !tracker_core::testing::installed("foot")) {
      GTEST_SKIP() << "sway or foot is not installed";
    }
    testing::private_home(home.path());
    home.write(".local/share/applications/foot.desktop", "[Desktop Entry]\nType=Application\nName=Foot\nExec=foot\n");
    // Nothing here may reach the desktop this test runs on.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    session = std::make_unique<WaylandSession>(x, home.file("sway.log"));
    ASSERT_TRUE(session->ready()) << "the Wayland session did not start";
    session->use_in_this_process();
  }

  // A terminal showing stripes, under its own app id; run as `program` (a
  // copy of foot under that name) when given.
  pid_t terminal(const std::string& app_id, const std::string& program = "foot") {
    std::string path = "foot";
    if (program != "foot") {
      path = home.file(program);
      std::filesystem::copy_file(*tracker_core::testing::find_program("foot"), path,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    const auto pid = session->start({path, "--app-id", app_id, "sh", "-c", STRIPES});
    EXPECT_TRUE(pid) << program << " did not start";
    return pid.value_or(0);
  }

  // A picture kept in the build folder, for a person to look at when a
  // test fails.
  void keep(const std::string& name, const std::vector<std::uint8_t>& jpeg) {
    const std::filesystem::path folder = std::filesystem::path(QUORVANE_ARTIFACTS) / "wayland";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                         static_cast<std::streamsize>(jpeg.size()));
  }

  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<WaylandSession> session;
};

TEST_F(WaylandDesktop, TheFrontProgramIsNamedFromTheCompositorsList) {
  start(WaylandSession::XWayland::On);
  if (!tracker_core::testing::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
  LinuxSystem sys;
  const pid_t foot = terminal("foot");
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == foot; })) << "foot never came to the front";
  mac_impl::FrontApps front(sys);
  const auto named = front.foreground();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->app, "Foot") << "its desktop file's name, found by its app id";

  // An X program, through XWayland, is in the same list.
  const auto x = session->start({"xmessage", "-geometry", "300x100", "an X program"});
  ASSERT_TRUE(x);
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == *x; })) << "the X program never came to the front";
  EXPECT_EQ(front.foreground()->app, "xmessage");

  // The keyboard goes back to the terminal when asked.
  sys.activate_app(foot);
  EXPECT_TRUE(session->wait_for([&] { return sys.front_pid() == foot; }));
  ASSERT_TRUE(session->command("[pid=" + std::to_string(foot) + "] kill"));
  EXPECT_TRUE(session->wait_for([&] { return sys.front_pid() == *x; }));
}

TEST_F(WaylandDesktop, WithoutSwaysOwnWordTheProcessIsFoundByTheAppId) {
  start();
  ::unsetenv("SWAYSOCK");  // a wlroots compositor with only the protocols
  // An older program of the same name, in another session.
  std::filesystem::create_directories(home.path() / "elsewhere");
  std::filesystem::copy_file(*tracker_core::testing::find_program("sleep"), home.path() / "elsewhere" / "foot");
  tracker_core::testing::ChildOptions elsewhere_env;
  elsewhere_env.env = std::vector<std::string>{"WAYLAND_DISPLAY=/tmp/another-session/wayland-0"};
  const tracker_core::testing::Child elsewhere({home.file("elsewhere/foot"), "600"}, elsewhere_env);
  LinuxSystem sys;
  const pid_t notes = terminal("secret-notes", "secret-notes");
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == notes; }));
  const pid_t foot = terminal("foot");
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == foot; }));
  EXPECT_EQ(sys.running_app(notes)->executable_name, "secret-notes");

  // The windows are listed without their places.
  const auto windows = sys.on_screen_windows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  for (const WindowInfo& w : *windows) {
    EXPECT_FALSE(w.bounds);
    EXPECT_TRUE(w.owner_pid == double(notes) || w.owner_pid == double(foot));
  }

  // So a screenshot is taken only while nothing private is open.
  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  EXPECT_TRUE(platform.screenshot(tracker_core::PrivateNames{{"emacs"}, {}}));
  EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{{"secret-notes"}, {}}));
}

TEST_F(WaylandDesktop, AScreenshotHidesAPrivateProgramsWindowWhereSwayPutIt) {
  start();
  LinuxSystem sys;
  EXPECT_TRUE(sys.permission_allowed(Permission::ScreenRecording)) << "sway lets programs copy the screen";
  const auto displays = sys.active_displays(16);
  ASSERT_TRUE(displays && displays->size() == 1);
  EXPECT_EQ(sys.display_bounds(displays->front()), (PointRect{0, 0, 1280, 800})) << "the compositor's output";
  const pid_t notes = terminal("secret-notes", "secret-notes");
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == notes; }));
  const pid_t foot = terminal("foot");
  ASSERT_TRUE(session->wait_for([&] { return sys.front_pid() == foot; }));

  // Tiled side by side, each with its frame and owner.
  std::optional<std::vector<WindowInfo>> windows;
  ASSERT_TRUE(session->wait_for([&] {
    windows = sys.on_screen_windows();
    return windows && windows->size() == 2 && windows->at(0).bounds && windows->at(1).bounds;
  }));
  const auto frame_of = [&](pid_t pid) {
    const auto w = std::ranges::find(*windows, std::optional<double>(pid), &WindowInfo::owner_pid);
    return geometry::rounded(*w->bounds);
  };
  const geometry::Rect private_frame = frame_of(notes), open_frame = frame_of(foot);
  EXPECT_EQ(private_frame.left, 0);
  EXPECT_EQ(open_frame.right, 1280);

  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  const tracker_core::PrivateNames names{{"secret-notes"}, {}};
  std::optional<tracker_core::platform::Screenshot> shot;
  tracker_macos::testing::Decoded picture;
  const auto inside = [](const geometry::Rect& r) {
    const std::int32_t x = r.left + r.width() / 2, y = r.top + r.height() / 2;
    return geometry::Rect{x - 30, y - 30, x + 30, y + 30};
  };
  // The stripes take a moment to be drawn.
  ASSERT_TRUE(session->wait_for([&] {
    shot = platform.screenshot(names);
    if (!shot) return false;
    picture = tracker_macos::testing::decode_jpeg(shot->jpeg);
    return picture.spread(inside(open_frame)) > 100;
  })) << "no screenshot showed the open terminal's stripes";
  keep("private-terminal.jpg", shot->jpeg);
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 800u);
  EXPECT_EQ(shot->hidden, std::vector<std::string>{"secret-notes"});
  EXPECT_LT(picture.spread(geometry::Rect{inside(private_frame).left, inside(private_frame).top,
                                          inside(private_frame).left + 20, inside(private_frame).top + 20}),
            40)
      << "the private terminal's stripes show";

  // Tick after tick the program stays one client of the compositor: what
  // the compositor holds for it comes back to what it was, once the
  // compositor has let go of the last screenshot's buffers.
  const auto compositor_files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(session->compositor_pid()) + "/fd")) {
      ++n;
    }
    return n;
  };
  const std::size_t before = compositor_files();
  for (int tick = 0; tick < 10; ++tick) {
    EXPECT_EQ(sys.front_pid(), foot);
    EXPECT_TRUE(sys.on_screen_windows());
    EXPECT_TRUE(platform.screenshot(names));
    EXPECT_TRUE(sys.permission_allowed(Permission::ScreenRecording));
  }
  std::size_t after = 0;
  EXPECT_TRUE(session->wait_for([&] { return (after = compositor_files()) <= before; }))
      << after << " files open in the compositor, " << before << " before";
}

TEST_F(WaylandDesktop, XWaylandsRootWindowIsNoScreenshot) {
  start(WaylandSession::XWayland::On);
  const pid_t foot = terminal("foot");
  ASSERT_TRUE(session->wait_for([&] { return session->focused() && session->focused()->value("pid", 0) == foot; }));
  // A program that knows only the X display, as on an X session.
  ::unsetenv("WAYLAND_DISPLAY");
  LinuxSystem sys;
  const auto displays = sys.shareable_displays(std::chrono::milliseconds(1000));
  ASSERT_TRUE(displays && !displays->empty());
  // XWayland refuses to read its root window, which shows nothing of its own.
  const auto image = sys.capture_display(displays->front(), 1280, 800, std::chrono::milliseconds(1000));
  EXPECT_TRUE(!image || mac_impl::capture::blank(*image)) << "XWayland's root window shows the Wayland terminal";

  mac_impl::input::Monitor monitor(sys);
  mac_impl::MacPlatform platform(sys, monitor);
  EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{}));
}

}  // namespace
}  // namespace tracker_macos::linux_system
