// One whole Platform::sample over the Linux system on a real X server: a
// private Xvfb with openbox and three program windows, input told apart
// through the raw-event tap. The counters give the median and the worst
// single sample of the run. Without Xvfb and openbox the run is skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "tracker-core/log.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace {

using tracker_macos::linux_system::LinuxSystem;
using tracker_macos::linux_system::testing::XSession;

void BM_SampleOnXvfb(benchmark::State& state) {
  tracker_core::log::set_stdout(false);
  if (!XSession::available()) {
    state.SkipWithError("Xvfb and openbox are not installed");
    return;
  }
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "quorvane-sample-bench";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  XSession session("1920x1080x24");
  if (!session.ready()) {
    state.SkipWithError("the X session did not start");
    return;
  }
  std::vector<pid_t> programs;
  for (const char* where : {"400x200+10+10", "400x200+500+300", "400x200+900+600"}) {
    if (const auto pid = session.start({"xmessage", "-geometry", where, "busy"})) programs.push_back(*pid);
  }
  session.wait_for([&] { return session.root_windows("_NET_CLIENT_LIST").size() >= programs.size(); });

  LinuxSystem sys;
  tracker_macos::mac_impl::MacPlatform platform(sys);
  platform.watch_input(true, true);
  // The first sample opens the connections (X server, system bus, sound
  // server); it is timed on its own.
  const auto first_start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(platform.sample(sys.wall_ms()));
  state.counters["first_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - first_start).count();

  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto sample = platform.sample(sys.wall_ms());
    benchmark::DoNotOptimize(sample);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(us);
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["worst_us"] = us.back();
  platform.watch_input(false, false);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_SampleOnXvfb)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
