#include "tracker-macos/mac_impl/mac_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/private.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeMacSystem;
using tracker_core::platform::Foreground;
using tracker_core::platform::MicUser;

constexpr Pid BROWSER = 10;
constexpr Pid EDITOR = 20;
constexpr Pid ZOOM = 30;

// The machine of an ordinary working moment: an editor in front on the left
// display, a browser filling the right one, a call in Zoom with music on.
struct MacPlatformTest : ::testing::Test {
  FakeMacSystem sys;
  input::Monitor monitor{sys};  // its input loop is not run here

  MacPlatformTest() {
    sys.add_process(BROWSER, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
    sys.add_app(BROWSER, RunningApp{"com.google.Chrome", "Google Chrome", "Google Chrome", std::nullopt});
    sys.add_process(EDITOR, "/Applications/Visual Studio Code.app/Contents/MacOS/Electron");
    sys.add_app(EDITOR, RunningApp{"com.microsoft.VSCode", "Code", "Electron", std::nullopt});
    sys.add_process(ZOOM, "/Applications/zoom.us.app/Contents/MacOS/zoom.us");
    sys.add_app(ZOOM, RunningApp{"us.zoom.xos", "zoom.us", "zoom.us", std::nullopt});
    sys.front = EDITOR;
    sys.idle_combined_s = 7.8;

    sys.add_display(1, {0, 0, 1440, 900});
    sys.add_display(2, {1440, 0, 1920, 1080});
    sys.add_window(EDITOR, {0, 25, 1440, 875});
    sys.add_window(BROWSER, {1440, 25, 1920, 1055});

    sys.add_audio("us.zoom.xos", true, true);
    sys.add_audio("com.apple.WebKit.GPU", false, true);
    sys.add_audio("com.google.Chrome.helper", true, false);
    sys.add_audio("com.apple.Music", true, false);
  }

  // The journal reduced to the first call each operation makes.
  std::vector<std::string> operations() const {
    static const std::set<std::string> marks{"current_session",      "main_display_asleep", "seconds_since_input",
                                             "front_pid",            "audio_running input", "audio_running output",
                                             "active_displays"};
    std::vector<std::string> out;
    for (const std::string& call : sys.journal()) {
      if (!marks.contains(call)) continue;
      if (call.starts_with("audio_running") && !out.empty() && out.back() == call) continue;
      out.push_back(call);
    }
    return out;
  }
};

TEST_F(MacPlatformTest, SampleAsksInOrderAndReturnsTheMachine) {
  MacPlatform platform(sys, monitor);
  platform.watch_input(true, true);
  sys.clear_journal();

  const auto s = platform.sample(1'700'000'123'000);

  EXPECT_EQ(operations(), (std::vector<std::string>{"current_session", "main_display_asleep", "seconds_since_input",
                                                    "front_pid", "audio_running input", "audio_running output",
                                                    "active_displays"}));
  EXPECT_EQ(s.now_ms, 1'700'000'123'000);
  EXPECT_EQ(s.input, tracker_core::platform::InputDetail{});
  EXPECT_FALSE(s.locked_or_screen_off);
  EXPECT_EQ(s.idle_seconds, 7u);
  EXPECT_EQ(s.foreground, (Foreground{"Visual Studio Code", std::nullopt, false}));
  EXPECT_FALSE(s.locked);
  EXPECT_EQ(s.microphone_users, (std::vector<MicUser>{{"Zoom"}, {}}));
  EXPECT_EQ(s.audio_players, (std::vector<MicUser>{{"Zoom"}, {}}));
  EXPECT_EQ(s.elsewhere, (Foreground{"Google Chrome", std::nullopt, false}));
}

TEST_F(MacPlatformTest, SampleWhileLockedAsksOnlyWhetherTheSessionIsLocked) {
  MacPlatform platform(sys, monitor);
  sys.session = SessionInfo{SessionKey::True, SessionKey::True};
  sys.clear_journal();

  const auto s = platform.sample(1'700'000'123'000);

  EXPECT_EQ(operations(), (std::vector<std::string>{"current_session", "seconds_since_input", "current_session",
                                                    "audio_running input", "audio_running output"}));
  EXPECT_EQ(s.input, std::nullopt) << "input is not watched";
  EXPECT_TRUE(s.locked_or_screen_off);
  EXPECT_TRUE(s.locked);
  EXPECT_EQ(s.foreground, std::nullopt);
  EXPECT_EQ(s.elsewhere, std::nullopt);
  EXPECT_EQ(s.microphone_users.size(), 2u);
}

TEST_F(MacPlatformTest, ASleepingDisplayIsOffButNotLocked) {
  MacPlatform platform(sys, monitor);
  sys.main_asleep = true;
  EXPECT_TRUE(platform.is_locked_or_screen_off());
  EXPECT_FALSE(platform.is_locked());
  sys.session = SessionInfo{SessionKey::Missing, SessionKey::False};  // another user's session
  EXPECT_TRUE(platform.is_locked());
}

TEST_F(MacPlatformTest, IdleSecondsAreWholePositiveSeconds) {
  MacPlatform platform(sys, monitor);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double reported;
    std::uint64_t idle;
  } cases[] = {{0, 0},        {-3, 0},   {std::nan(""), 0},  {inf, 0},
               {0.999, 0},    {1, 1},    {59.99, 59},        {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : cases) {
    sys.idle_combined_s = c.reported;
    sys.idle_hid_s = 1234;  // not this one
    EXPECT_EQ(platform.idle_seconds(), c.idle) << c.reported;
  }
}

TEST_F(MacPlatformTest, InputDetailFollowsTheWatchMode) {
  MacPlatform platform(sys, monitor);
  EXPECT_EQ(platform.input_detail(1), std::nullopt);
  platform.watch_input(true, false);
  EXPECT_EQ(platform.input_detail(1), tracker_core::platform::InputDetail{});
  platform.watch_input(false, true);
  EXPECT_EQ(platform.input_detail(1), std::nullopt);
}

TEST_F(MacPlatformTest, CallProgramsOncePerNameAndOneBrowserMark) {
  MacPlatform platform(sys, monitor);
  sys.add_audio("US.ZOOM.XOS", true, true);
  sys.add_audio("com.apple.Safari", true, true);
  EXPECT_EQ(platform.audio_players(), (std::vector<MicUser>{{"Zoom"}, {}}));
  EXPECT_EQ(platform.microphone_users(), (std::vector<MicUser>{{"Zoom"}, {}}));
  sys.audio.reset();
  EXPECT_TRUE(platform.audio_players().empty());
}

// The look at other screens reuses the front program the foreground just
// read; a reading is used once, and not when it has grown old.
TEST_F(MacPlatformTest, ElsewhereTakesTheForegroundsFreshFrontProgram) {
  MacPlatform platform(sys, monitor);
  const auto asked = [&] { return std::ranges::count(sys.journal(), std::string("front_pid")); };
  const Foreground other{"Google Chrome", std::nullopt, false};
  struct Case {
    const char* name;
    std::int64_t later_ms;
    int elsewheres;
    long asked;
  };
  for (const Case& c : {Case{"right after", 0, 1, 1}, Case{"taken once", 0, 2, 2}, Case{"too old", 1001, 1, 2}}) {
    SCOPED_TRACE(c.name);
    sys.clear_journal();
    EXPECT_EQ(platform.foreground(), (Foreground{"Visual Studio Code", std::nullopt, false}));
    sys.advance_ms(c.later_ms);
    for (int i = 0; i < c.elsewheres; ++i) EXPECT_EQ(platform.elsewhere(), other);
    EXPECT_EQ(asked(), c.asked);
  }
}

TEST_F(MacPlatformTest, ElsewhereNeedsAProgramWithAName) {
  MacPlatform platform(sys, monitor);
  sys.apps.erase(BROWSER);
  EXPECT_EQ(platform.elsewhere(), std::nullopt);
  sys.front.reset();
  EXPECT_EQ(platform.elsewhere(), std::nullopt);
}

TEST_F(MacPlatformTest, KnownProgramsAreReadAtMostEvery30Seconds) {
  MacPlatform platform(sys, monitor);
  sys.add_process(40, "/Applications/Jiggler.app/Contents/MacOS/Jiggler");
  EXPECT_EQ(platform.known_programs().automation, (std::vector<std::string>{"mouse_jiggler"}));

  sys.add_process(41, "/Applications/AutoClicker.app/Contents/MacOS/AutoClicker");
  sys.advance_ms(29'999);
  EXPECT_EQ(platform.known_programs().automation, (std::vector<std::string>{"mouse_jiggler"}));
  sys.advance_ms(1);
  EXPECT_EQ(platform.known_programs().automation, (std::vector<std::string>{"auto_clicker", "mouse_jiggler"}));
}

TEST_F(MacPlatformTest, MachineSignsNameTheFrontToolAndTheBusyOnes) {
  MacPlatform platform(sys, monitor);
  sys.add_process(50, "/Applications/Blender.app/Contents/MacOS/Blender");
  sys.add_process(51, "/Applications/HandBrake.app/Contents/MacOS/HandBrake");
  EXPECT_EQ(platform.machine_signs(), (tracker_core::platform::MachineSigns{std::nullopt, {}}));

  sys.front = 50;
  sys.advance_ms(2'000);
  sys.add_cpu(51, 2'000'000'000);
  EXPECT_EQ(platform.machine_signs(), (tracker_core::platform::MachineSigns{"blender", {"handbrake"}}));
}

TEST_F(MacPlatformTest, NoAgentRunsAndScreenshotsAreEmpty) {
  MacPlatform platform(sys, monitor);
  platform.watch_agents(true);
  EXPECT_TRUE(platform.working_agents(1).empty());
  for (const auto& signal : platform.agent_signals()) {
    EXPECT_EQ(signal, (tracker_core::platform::AgentSignal{signal.id, false, false, false}));
  }
  // The browser's window, which shows, is on an open site; the displays
  // answer nothing, and a black picture is no screenshot.
  sys.ax_app(BROWSER)
      ->window("")
      ->child("AXTextField")
      ->set("AXIdentifier", std::string("urlbar-input"))
      .set("AXValue", std::string("https://example.com/"));
  EXPECT_FALSE(platform.screenshot(tracker_core::PrivateNames{}));
}

TEST_F(MacPlatformTest, CreationLowersTheThreadAndHoldsAnActivity) {
  MacPlatform platform(sys, monitor);
  EXPECT_EQ(sys.thread_classes, (std::vector<ThreadClass>{ThreadClass::Utility}));
  EXPECT_EQ(sys.activities, (std::vector<std::string>{"Records work time between Start Work and End Work"}));
}

TEST_F(MacPlatformTest, AFailedThreadClassIsLoggedAndCreationGoesOn) {
  tracker_core::testing::TempFolder folder;
  tracker_core::log::set_stdout(false);
  ASSERT_TRUE(tracker_core::log::open_file(folder.file("platform.log")));
  sys.thread_class_error = 22;
  MacPlatform platform(sys, monitor);
  tracker_core::log::close_file();
  tracker_core::log::set_stdout(true);

  std::ifstream in(folder.file("platform.log"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[tracker_macos::mac_impl][WARN] Couldn't set the thread's quality of service: 22"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(sys.activities.size(), 1u);
}

TEST(DeviceName, TheComputersNameOrThePagesWordForIt) {
  FakeMacSystem sys;
  EXPECT_EQ(device_name(sys), "Test Mac");
  sys.computer = " Ana's MacBook Air ";
  EXPECT_EQ(device_name(sys), " Ana's MacBook Air ") << "kept as it is";
  sys.computer = " \t\u3000";
  EXPECT_EQ(device_name(sys), "PC");
  sys.computer.reset();
  EXPECT_EQ(device_name(sys), "PC");
}

}  // namespace
}  // namespace tracker_macos::mac_impl
