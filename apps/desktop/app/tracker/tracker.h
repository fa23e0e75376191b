#pragma once
// The tracker thread: every 5 s, start to start, it reads the machine, feeds
// the reading to the engine, records what changed, keeps the coding agents'
// token use and due screenshots, notices when the engine ended work by
// itself, publishes the status and lets the reminder rules run. Between
// cycles it waits on the state's Wake, which user actions set so that input
// and agent watching follow a new work phase at once.
//
// tick is one cycle's work as a function of what it is given (the state with
// its clock, the platform, the shell and the thread's judges), so every step
// is tested without a thread; run is the thread body on an injected clock and
// wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/app/shell_port.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/machine_wait.h"
#include "tracker-core/platform.h"
#include "tracker-core/screenshots.h"
#include "tracker-core/web_wait.h"

namespace tracker_core::threads {
class Pause;
class RealPause;
}  // namespace tracker_core::threads
namespace quorvane_lib::state {
class AppState;
}  // namespace quorvane_lib::state

namespace quorvane_lib::tracker {

// One cycle, start to start, on the monotonic clock.
inline constexpr std::chrono::milliseconds CYCLE{5'000};
// More than this on the wall clock between two cycles' starts: the machine slept.
inline constexpr std::int64_t SLEEP_GAP_MS = 90'000;
// The longest stretch after a sleep that one tick lets the engine fill with
// minutes. A week covers every ordinary sleep (a long weekend, a holiday);
// work left that long has ended by the engine's own day rule anyway, so a
// longer jump only loses minutes nobody was there in.
inline constexpr std::int64_t MAX_FILL_MS = std::int64_t{7} * 24 * 3'600'000;

// The thread's own judges, kept from tick to tick and never shared.
struct Judges {
  tracker_core::ScreenshotTimer screenshots;
  tracker_core::agent_logs::AgentLogs agent_logs;
  tracker_core::WebWaitJudge web_wait;
  tracker_core::MachineWaitJudge machine_wait;
  // During a break: the screen was locked or off at the previous tick.
  bool was_locked = false;
};

// What a tick works with.
struct Machine {
  ShellPort& shell;
  state::AppState& app;
  tracker_core::platform::Platform& platform;
  // The environment (the agent logs' home folder and folder variables); the
  // process's when empty.
  tracker_core::agent_logs::files::EnvLookup env;
  // A random fraction in [0, 1) for the screenshot timer; from a random id
  // when empty.
  std::function<double()> fraction;
};

enum class AfterSleep : bool { No, Yes };

// One cycle's work. Never fails: every failure inside is logged.
void tick(const Machine& machine, Judges& judges, AfterSleep after_sleep);

// The sample's agent list: the platform's working agents that the logs did
// not judge, in its order, then the logs' working agents; adjacent repeats
// collapsed.
std::vector<std::string> agents_at(std::span<const std::string> working,
                                   const tracker_core::agent_logs::LogVerdict& verdict);

// The sleep rule at the top of a cycle, on the wall clock alone (a change of
// the server clock offset is no sleep): more than SLEEP_GAP_MS since the
// previous cycle's wall time. On a return from sleep it clears the end of
// work, records the wake for the update task and, when installs says an
// install may happen now, wakes the task. Remembers wall_ms as the previous.
AfterSleep sleep_rule(state::AppState& app, std::optional<std::int64_t>& previous_wall_ms, std::int64_t wall_ms,
                      const std::function<bool(state::AppState&)>& installs);

// Everything the thread needs, given by the set-up step.
struct Thread {
  std::shared_ptr<state::AppState> app;
  ShellPort& shell;
  // Made on the tracker thread at its start (the Mac's wants that thread).
  std::function<std::unique_ptr<tracker_core::platform::Platform>()> make_platform;
  // Whether a ready update may install now; none: it may not.
  std::function<bool(state::AppState&)> installs;
  tracker_core::agent_logs::files::EnvLookup env;  // the process's when empty
  // Told after each cycle, on the tracker thread; none: nobody asks.
  std::function<void()> cycled = {};
  // The screenshot timer's random fraction; from a random id when empty.
  std::function<double()> fraction = {};
};

// The thread body on the calling thread, until stop is requested: the
// cycles run on the thread runner's loop, and a wake during the rest of a
// cycle re-arms watching and waits on. Catches and logs everything.
void run(Thread& thread, tracker_core::threads::Pause& pause, std::stop_token stop);

// Starts the "tracker" thread. A stop request also wakes it out of its wait.
// When the thread cannot be made, logs "Couldn't start tracking: " and the
// error and returns an empty thread: the program runs on without tracking.
std::jthread start(Thread thread);

}  // namespace quorvane_lib::tracker
