// Programs that play and record, read from a private PulseAudio server with
// a null sink, started by the test in a temporary home.

#include "tracker-macos/system/linux/pulse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/calls.h"
#include "tracker-macos/mac_impl/audio.h"
#include "tracker-macos/system/linux/linux_system.h"

namespace tracker_macos::linux_system::pulse {
namespace {

using tracker_core::testing::Child;
using tracker_core::testing::installed;

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("pulseaudio") || !installed("pacat")) {
      GTEST_SKIP() << "pulseaudio and its tools are not installed";
    }
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    const std::string socket = home.file("pulse-socket");
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    server.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                            "--exit-idle-time=-1", "--disable-shm", "-L", "module-null-sink", "-L",
                                            "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(until([&] { return std::filesystem::exists(socket); })) << "the sound server did not start";
  }

  void TearDown() override {
    programs.clear();
    server.reset();
  }

  // Waits, at most 30 s, for another process to reach a state, looking
  // again every 10 ms.
  template <class F>
  static bool until(F&& condition) {
    return tracker_core::testing::poll_until(condition);
  }

  // The identifiers of the programs that play and of those that record,
  // once some of each are known.
  std::pair<std::vector<std::string>, std::vector<std::string>> players_and_recorders() {
    LinuxSystem sys;
    std::vector<std::string> playing, recording;
    EXPECT_TRUE(until([&] {
      const auto clients = mac_impl::audio::processes(sys);
      playing = mac_impl::audio::playing_bundle_ids(sys, clients);
      recording = mac_impl::audio::recording_bundle_ids(sys, clients);
      return !playing.empty() && !recording.empty();
    }));
    return {playing, recording};
  }

  // Holds the sound server's socket.
  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::optional<Child> server;
  std::deque<Child> programs;
};

TEST_F(SoundServer, PlayersAndRecordersAreNamedByTheirPrograms) {
  home.write("silence.raw", std::string(1 << 20, '\0'));
  programs.emplace_back(std::vector<std::string>{"pacat", "--record", "-d", "null.monitor"});
  // The player names itself; the recorder is known by its executable.
  ::setenv("PULSE_PROP", "application.id=org.example.Player", 1);
  programs.emplace_back(std::vector<std::string>{"paplay", "--raw", home.file("silence.raw")});
  ::unsetenv("PULSE_PROP");

  const auto [playing, recording] = players_and_recorders();
  EXPECT_EQ(playing, std::vector<std::string>{"org.example.Player"});
  EXPECT_EQ(recording, std::vector<std::string>{"pacat"});
}

TEST_F(SoundServer, CallProgramsAndBrowsersAreKnownByTheirLinuxNames) {
  home.write("silence.raw", std::string(1 << 20, '\0'));
  // Zoom's client names no application id: its executable names it.
  const auto zoom = home.path() / "bin" / "zoom";
  std::filesystem::create_directories(zoom.parent_path());
  std::filesystem::copy_file("/usr/bin/pacat", zoom);
  programs.emplace_back(std::vector<std::string>{zoom.string(), "--playback", "--raw", home.file("silence.raw")});
  // A program that names itself by its desktop file.
  ::setenv("PULSE_PROP", "application.id=firefox-esr", 1);
  programs.emplace_back(std::vector<std::string>{"pacat", "--record", "-d", "null.monitor"});
  ::unsetenv("PULSE_PROP");

  const auto [playing, recording] = players_and_recorders();
  EXPECT_EQ(playing, std::vector<std::string>{"us.zoom.xos"});
  EXPECT_EQ(recording, std::vector<std::string>{"org.mozilla.firefox"});
  ASSERT_FALSE(playing.empty());
  EXPECT_EQ(calls::mic_user(playing.front()), tracker_core::platform::MicUser{"Zoom"});
}

TEST_F(SoundServer, AServerThatWentAwayGivesNoList) {
  Pulse pulse;
  ASSERT_TRUE(pulse.clients());
  server.reset();
  EXPECT_EQ(pulse.clients(), std::nullopt);
  EXPECT_EQ(pulse.running(0, AudioRunning::Output), std::nullopt);
}

}  // namespace
}  // namespace tracker_macos::linux_system::pulse
