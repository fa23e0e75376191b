#include "tracker-macos/system/linux/linux_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-core/works_alone.h"
#include "tracker-macos/mac_impl/front.h"
#include "tracker-macos/mac_impl/processes.h"
#include "tracker-macos/programs.h"
#include "tracker-macos/system/linux/proc.h"

namespace tracker_macos::linux_system {
namespace {

namespace processes = mac_impl::processes;

// The program's system and the one the status reads its permissions from
// are one: a second would load a second KWin script, which takes the
// first's place, and hold its own connections to the desktop.
TEST(LinuxSystem, TheProcessHasOneSystem) {
  EXPECT_EQ(&host_system(), static_cast<MacSystem*>(&host()));
  EXPECT_EQ(&host(), &host());
}

TEST(LinuxSystem, FindsThisProcessWithItsParentStartAndExecutable) {
  MacSystem& sys = host_system();
  const Pid self = static_cast<Pid>(::getpid());
  const Pid parent = static_cast<Pid>(::getppid());

  const auto pids = processes::running_pids(sys);
  EXPECT_NE(std::ranges::find(pids, self), pids.end());
  EXPECT_NE(std::ranges::find(pids, 1), pids.end());

  const std::vector<Pid> ids{self, parent};
  const auto running = processes::running(sys, ids);
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].pid, self);
  EXPECT_EQ(running[0].parent, parent);
  // Boot time is whole seconds, so a start may read up to a second late.
  EXPECT_LE(running[0].start, static_cast<std::uint64_t>(sys.wall_ms()) + 1000);
  EXPECT_GE(running[0].start + 1000, running[1].start) << "started after its parent";
  // The same process reads the same start every time.
  EXPECT_EQ(processes::running(sys, ids)[0].start, running[0].start);

  EXPECT_EQ(processes::path(sys, self), sys.executable_path());
  EXPECT_EQ(processes::file_name(sys, self), "tracker_macos_tests");
}

// Processes are read once and kept; one whose parent ended has a new
// parent, and is read again.
TEST(LinuxSystem, AProcessWhoseParentEndedIsSeenWithItsNewParent) {
  MacSystem& sys = host_system();
  tracker_core::testing::Child shell({"/bin/sh", "-c", "sleep 60 & echo $!; read line"},
                                     {.collect = tracker_core::testing::Collect::Output,
                                      .input = tracker_core::testing::Input::Pipe,
                                      .group = tracker_core::testing::Group::Own});
  const auto line = shell.next_line();
  ASSERT_TRUE(line);
  const Pid sleeper = std::stoi(*line);
  const auto parent_of = [&sys](Pid pid) {
    (void)sys.all_pids();
    const auto info = sys.process_info(pid);
    return info ? info->parent : -1;
  };
  EXPECT_EQ(parent_of(sleeper), shell.pid());
  EXPECT_EQ(parent_of(sleeper), shell.pid()) << "read again the same";

  ASSERT_TRUE(shell.send_input("\n"));
  ASSERT_EQ(shell.wait_exit(std::chrono::seconds(30)), 0);
  const auto now = proc::read_file("/proc/" + std::to_string(sleeper) + "/stat");
  ASSERT_TRUE(now);
  const auto adopted = proc::parse_stat(*now);
  ASSERT_TRUE(adopted);
  ASSERT_NE(adopted->parent, shell.pid());
  EXPECT_EQ(parent_of(sleeper), adopted->parent);
  ::kill(sleeper, SIGKILL);
}

TEST(LinuxSystem, CpuTimeGrowsWhileThisProcessWorks) {
  MacSystem& sys = host_system();
  const Pid self = static_cast<Pid>(::getpid());
  const Timebase timebase = processes::timebase(sys);
  const auto before = processes::cpu_ms(sys, timebase, self);
  ASSERT_TRUE(before);

  // Work until the kernel's accounting moves; give up after 20 s of wall time.
  volatile double sink = 0;
  const std::int64_t give_up = sys.mono_ns() + 20'000'000'000;
  std::optional<std::uint64_t> after = before;
  while (after == before && sys.mono_ns() < give_up) {
    for (int i = 0; i < 200'000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    after = processes::cpu_ms(sys, timebase, self);
  }
  ASSERT_TRUE(after);
  EXPECT_GT(*after, *before);
}

TEST(LinuxSystem, ProgramsAreKnownToTheRulesByTheirLinuxExecutables) {
  tracker_core::testing::TempFolder home;
  // No desktop files and no windows: the executable alone names them.
  ::setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", home.file("data").c_str(), 1);
  ::unsetenv("DISPLAY");
  struct Case {
    std::string executable;
    std::optional<std::string> bundle_id;
    std::string name;       // as the workspace rules name it
    std::string file_name;  // as the process rules see it
  };
  const Case cases[] = {
      {"zoom", "us.zoom.xos", "Zoom", "zoom"},
      {"teamviewerd", std::nullopt, "TeamViewer_Service", "TeamViewer_Service"},
      {"ghb", std::nullopt, "HandBrake", "HandBrake"},
      {"some-tool", std::nullopt, "some-tool", "some-tool"},
  };
  LinuxSystem sys;
  mac_impl::FrontApps front(sys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const auto exe = home.path() / "bin" / c.executable;
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file("/bin/sleep", exe);
    const tracker_core::testing::Child program({exe.string(), "60"});
    ASSERT_TRUE(program.started());
    const pid_t pid = program.pid();
    const auto app = sys.running_app(pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundle_id, c.bundle_id);
    EXPECT_EQ(front.app(pid).value_or(mac_impl::App{}).name, c.name);
    EXPECT_EQ(processes::file_name(sys, pid), c.file_name);
  }
  // What the rules then say of them.
  EXPECT_FALSE(programs::assists_input("TeamViewer_Service")) << "the background service controls nothing";
  EXPECT_EQ(tracker_core::works_alone::works_alone_of("HandBrake"), "handbrake");
}

TEST(LinuxSystem, TheComputersNameAndTheEnvironment) {
  MacSystem& sys = host_system();
  std::array<char, 256> host{};
  ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
  EXPECT_EQ(sys.computer_name(), std::string(host.data()));

  ::setenv("QUORVANE_SEAM_TEST", "value", 1);
  EXPECT_EQ(sys.env("QUORVANE_SEAM_TEST"), "value");
  ::unsetenv("QUORVANE_SEAM_TEST");
  EXPECT_EQ(sys.env("QUORVANE_SEAM_TEST"), std::nullopt);
  EXPECT_TRUE(sys.on_main_thread());
}

TEST(LinuxSystem, InputWaitsEndOnAWakeOrTheDeadline) {
  LinuxSystem sys;
  sys.wake_input();
  EXPECT_EQ(sys.wait_input(sys.mono_ns() + 60'000'000'000, ClockWatch::Off).kind, InputWait::Kind::Woken);
  EXPECT_EQ(sys.wait_input(sys.mono_ns(), ClockWatch::Off).kind, InputWait::Kind::TimedOut) << "a wake is taken once";
}

TEST(LinuxSystem, ScreenRecordingIsAllowedOnlyWhereTheScreenCanBeCopied) {
  tracker_core::testing::TempFolder home;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.file("no-session-bus")).c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("SWAYSOCK");
  ::unsetenv("XDG_SESSION_TYPE");
  struct Case {
    const char* what;
    std::optional<std::string> display, wayland_display;
    const char* desktop;
  };
  const Case cases[] = {
      {"no display at all", std::nullopt, std::nullopt, nullptr},
      {"a Wayland compositor that is gone", std::nullopt, home.file("wayland-0"), nullptr},
      // XWayland's root window never shows Wayland programs.
      {"a Wayland compositor that is gone, and an X server", ":65000", home.file("wayland-0"), nullptr},
      {"GNOME's compositor gone", ":65000", home.file("wayland-0"), "GNOME"},
      {"KDE's compositor gone", ":65000", home.file("wayland-0"), "KDE"},
      {"sway gone", ":65000", home.file("wayland-0"), "sway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracker_core::testing::ScopedEnv env;
    env.set("DISPLAY", c.display ? c.display->c_str() : nullptr);
    env.set("WAYLAND_DISPLAY", c.wayland_display ? c.wayland_display->c_str() : nullptr);
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    LinuxSystem sys;
    EXPECT_FALSE(sys.permission_allowed(Permission::ScreenRecording));
    EXPECT_EQ(sys.shareable_displays(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(sys.on_screen_windows(), std::nullopt);
    EXPECT_EQ(sys.front_pid(), std::nullopt);
  }
}

TEST(LinuxSystem, GroupsWithoutADesktopAnswerEmpty) {
  tracker_core::testing::TempFolder home;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.file("no-session-bus")).c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::setenv("PULSE_SERVER", ("unix:" + home.file("no-sound")).c_str(), 1);
  LinuxSystem sys;
  // The desktop's accessibility switch can't be read without a session bus.
  EXPECT_FALSE(sys.permission_allowed(Permission::Accessibility));
  EXPECT_FALSE(sys.create_tap(~0ULL));
  // No input is known: the clock runs from the machine's start.
  EXPECT_NEAR(sys.seconds_since_input(EventSourceState::CombinedSession), sys.mono_ns() / 1e9, 1);
  EXPECT_EQ(sys.front_pid(), std::nullopt);
  EXPECT_EQ(sys.on_screen_windows(), std::nullopt);
  EXPECT_EQ(sys.active_displays(16), std::nullopt);
  EXPECT_EQ(sys.current_session(), std::nullopt);
  EXPECT_EQ(sys.audio_processes(), std::nullopt);
  EXPECT_EQ(sys.ax_application(1), AxValue(AxAbsent{.late = true})) << "no bus to ask";
  EXPECT_EQ(sys.shareable_displays(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_FALSE(sys.main_display_asleep());
  EXPECT_EQ(sys.watch_folder(home.file("missing"), std::chrono::milliseconds(1000), [] {}), nullptr);
  EXPECT_TRUE(sys.is_directory("/proc"));
  EXPECT_FALSE(sys.is_directory("/proc/self/stat"));
}

}  // namespace
}  // namespace tracker_macos::linux_system
