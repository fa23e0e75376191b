// One whole tracker tick during work: the sample from the (fake) Mac, the
// agents, the engine's turn, the store applying its changes, and the status
// built and published. Each iteration is the next tick, 5 s after the
// previous one, so 7200 iterations are a 10-hour day in one session; the
// store grows by a minute every 12 ticks as it does at work.
//
// "rss_growth_KiB" is the growth of the resident size from the end of the
// first simulated hour to the end of the day: flat memory shows as a small
// number that does not scale with the day.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/tracker/tracker.h"
#include "tracker-core/clock.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace {

using namespace tracker_macos;

// Monday 3 June 2024, 08:00 in Asia/Kolkata (the default zone).
constexpr std::int64_t MONDAY_8 = 1'717'381'800'000;
constexpr std::int64_t TICK_MS = 5'000;
constexpr int DAY_TICKS = 7200;
constexpr std::uint32_t LEFT_DOWN = 1, LEFT_UP = 2, MOVED = 5, KEY_DOWN = 10;  // event type numbers

// The shell's calls cost nothing here; the status is still built and written.
class QuietShell final : public quorvane_lib::ShellPort {
 public:
  void emit(std::string_view, std::string_view payload) override { benchmark::DoNotOptimize(payload.data()); }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void post(std::function<void()>) override {}
  void show() override {}
  void show_quietly() override {}
  void hide() override {}
  void ask_attention() override {}
  void stop_asking_attention() override {}
  void refresh_tray(std::string_view) override {}
  std::expected<void, std::string> notify(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> register_hot_key(std::string_view, std::function<void()>) override { return {}; }
  std::expected<void, std::string> unregister_hot_key(std::string_view) override { return {}; }
  bool hot_key_registered(std::string_view) override { return false; }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  void exit(int) override {}
  void minimize() override {}
  std::optional<WindowState> main_window_state() override { return std::nullopt; }
  bool has_window(std::string_view) override { return false; }
  std::expected<void, std::string> build_window(const quorvane_lib::WindowSpec&) override { return {}; }
  void destroy_window(std::string_view) override {}
  void show_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void unminimize_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void centre_window(std::string_view) override {}
  void set_window_position(std::string_view, quorvane_lib::PhysicalPosition) override {}
  std::optional<quorvane_lib::PhysicalSize> window_outer_size(std::string_view) override { return std::nullopt; }
  bool window_focused(std::string_view) override { return false; }
  std::optional<quorvane_lib::DisplayArea> primary_display() override { return std::nullopt; }
  std::optional<quorvane_lib::ProcessId> front_app() override { return std::nullopt; }
  void activate_app(quorvane_lib::ProcessId) override {}
};

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// An ordinary working moment: an editor in front, a browser on the second
// display, a call program with music playing.
void furnish(fake::FakeMacSystem& sys) {
  sys.add_process(10, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
  sys.add_app(10, RunningApp{"com.google.Chrome", "Google Chrome", "Google Chrome", std::nullopt});
  sys.add_process(20, "/Applications/Visual Studio Code.app/Contents/MacOS/Electron");
  sys.add_app(20, RunningApp{"com.microsoft.VSCode", "Code", "Electron", std::nullopt});
  sys.add_process(30, "/Applications/zoom.us.app/Contents/MacOS/zoom.us");
  sys.add_app(30, RunningApp{"us.zoom.xos", "zoom.us", "zoom.us", std::nullopt});
  sys.front = 20;
  sys.idle_combined_s = 1.0;
  sys.add_display(1, {0, 0, 1440, 900});
  sys.add_display(2, {1440, 0, 1920, 1080});
  sys.add_window(20, {0, 25, 1440, 875});
  sys.add_window(10, {1440, 25, 1920, 1055});
  sys.add_audio("com.apple.Music", true, false);
}

void BM_TrackerTick(benchmark::State& state) {
  tracker_core::log::set_stdout(false);
  tracker_core::testing::TempFolder folder;
  tracker_core::ManualClock clock(MONDAY_8, 1'000'000'000);
  tracker_core::CountingIds ids;
  quorvane_lib::state::LoadSetup setup;
  setup.data_folder = folder.path() / "data";
  setup.version = "1.0.27";
  setup.device_name = "Bench PC";
  setup.clock = &clock;
  setup.ids = &ids;
  quorvane_lib::api::ApiConfig config;
  config.origin = "https://127.0.0.1:9";
  setup.api = config;
  auto loaded = quorvane_lib::state::AppState::load(setup);
  if (!loaded) {
    state.SkipWithError(loaded.error().text.c_str());
    return;
  }
  quorvane_lib::state::AppState& app = **loaded;
  {
    auto changes = quorvane_lib::base::lock(app.engine)->start_work(MONDAY_8, std::nullopt, std::nullopt);
    app.record(changes);
  }

  fake::FakeMacSystem sys;
  furnish(sys);
  sys.set_wall_ms(MONDAY_8);
  mac_impl::input::Monitor monitor(sys);  // pumped by hand below: no input thread
  mac_impl::MacPlatform platform(sys, monitor);
  monitor.open();
  QuietShell shell;
  quorvane_lib::tracker::Judges judges;
  const quorvane_lib::tracker::Machine machine{
      shell, app, platform, [](std::string_view) { return std::optional<std::string>(); }, [] { return 0.5; }};

  long rss_after_hour = 0;
  long rss_after_five_hours = 0;
  std::uint64_t uneven = 42;  // a small random generator's state
  int n = 0;
  for (auto _ : state) {
    // The person clicks, types and moves the pointer at uneven moments
    // through the next five seconds; pumping the input loop to their end
    // moves the fake's clocks.
    state.PauseTiming();
    sys.clear_journal();  // the fake's own record of calls would grow all day
    const std::int64_t from = sys.mono_ns();
    std::int64_t at = from;
    for (std::uint32_t type : {MOVED, LEFT_DOWN, LEFT_UP, KEY_DOWN, KEY_DOWN, MOVED, KEY_DOWN}) {
      uneven = uneven * 6364136223846793005ULL + 1442695040888963407ULL;
      at += 100'000'000 + static_cast<std::int64_t>((uneven >> 33) % 500'000'000);
      sys.post_input(InputEvent{type, 0, 4, 3, 0, 0}, at);
    }
    monitor.pump(from + TICK_MS * 1'000'000);
    state.ResumeTiming();
    clock.advance_ms(TICK_MS);
    quorvane_lib::tracker::tick(machine, judges, quorvane_lib::tracker::AfterSleep::No);
    if (++n == 720) rss_after_hour = rss_kib();
    if (n == 3600) rss_after_five_hours = rss_kib();
  }
  if (!app.is_working()) state.SkipWithError("the work ended during the day");
  // Growth over hours 1-5 and 5-10: flat means both stay small and the
  // second is no bigger than the first.
  state.counters["rss_growth_h1_h5_KiB"] = static_cast<double>(rss_after_five_hours - rss_after_hour);
  state.counters["rss_growth_h5_h10_KiB"] = static_cast<double>(rss_kib() - rss_after_five_hours);
}

BENCHMARK(BM_TrackerTick)->Iterations(DAY_TICKS)->Unit(benchmark::kMicrosecond);

}  // namespace
