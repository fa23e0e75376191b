#include "apps/desktop/app/tracker/tracker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/prompts/prompts.h"
#include "apps/desktop/app/state/app_state.h"
#include "tracker-core/checked.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::tracker {
namespace {

using state::AppState;
using base::lock;
using tracker_core::Change;
using tracker_core::Engine;
using tracker_core::checked::sat_add;
using tracker_core::checked::sat_sub;
using tracker_core::platform::Platform;
using tracker_core::platform::Sample;
namespace log = tracker_core::log;
namespace files = tracker_core::agent_logs::files;
namespace threads = tracker_core::threads;

constexpr std::string_view LOG_TARGET = "quorvane_lib::tracker";
// Input at most this old makes the person's screen worth a picture.
constexpr std::int64_t RECENT_INPUT_MS = 5'001;

enum class Phase { NotWorking, OnBreak, InMeeting, Working };

Phase phase_of(const Engine& e) {
  if (!e.session()) return Phase::NotWorking;
  if (e.open_break()) return Phase::OnBreak;
  if (e.meeting()) return Phase::InMeeting;
  return Phase::Working;
}

files::EnvLookup environment(const files::EnvLookup& env) { return env ? env : files::process_environment(); }

void append_once(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// The engine's turn on a sample. After a sleep the engine fills every minute
// since its previous tick; a wall clock that jumped years ahead would make
// millions of them in one go. A jump beyond MAX_FILL_MS is first shown to the
// engine as the machine being away until the bound, which fills that much and
// ends the work left behind, so the real sample then finds nothing open.
std::vector<Change> on_sample_bounded(Engine& e, const Sample& sample) {
  const std::optional<std::int64_t> last = e.last_tick();
  if (!e.session() || !last || sat_sub(sample.now_ms, *last) <= MAX_FILL_MS) return e.on_sample(sample);

  log::warn(LOG_TARGET, "The clock moved " + std::to_string(sat_sub(sample.now_ms, *last) / 1000) +
                            " s ahead while work was open; the minutes after the first " +
                            std::to_string(MAX_FILL_MS / 60'000) + " are not filled");
  Sample away;
  away.now_ms = sat_add(*last, MAX_FILL_MS);
  away.locked_or_screen_off = true;
  away.locked = true;
  std::vector<Change> changes = e.on_sample(away);
  if (e.session()) {
    // The day rule ends work left a week; should a rule ever keep it open,
    // end it where the person was last seen rather than fill again.
    const std::int64_t at = std::max(e.session()->last_activity_ms, e.session()->started_ms);
    for (Change& c : e.end(at, tracker_core::EndReason::AutoEnded)) changes.push_back(std::move(c));
  }
  return changes;
}

// What the engine's turn decided, taken under its lock.
struct Decided {
  std::vector<Change> changes;
  bool new_question = false;
  bool ended = false;
  std::optional<tracker_core::State> current;
  // A screenshot is due of this session, hiding these names.
  std::optional<std::string> shot_session;
  tracker_core::PrivateNames hidden;
  // Screenshots are wanted now: a rate set, work open and the person at it.
  bool shots_wanted = false;
};

// The screenshot still fits: the same session, no break or meeting.
bool still_shootable(AppState& app, const std::string& session_id) {
  auto e = lock(app.engine);
  return e->session() && e->session()->id == session_id && !e->open_break() && !e->meeting();
}

void keep_tokens(const Machine& m, Judges& j) {
  AppState& app = m.app;
  std::optional<std::string> session_id;
  std::int64_t last_activity = 0;
  {
    auto e = lock(app.engine);
    if (e->session()) {
      session_id = e->session()->id;
      last_activity = e->session()->last_activity_ms;
    }
  }
  const auto signals = m.platform.agent_signals();
  j.agent_logs.read(app.now_ms(), app.clock_offset_ms.load(std::memory_order_relaxed), session_id.has_value(),
                    last_activity, signals);
  const auto tokens = j.agent_logs.take_tokens();
  // Sums read while no session is open belong to nobody's work.
  if (!session_id || tokens.empty()) return;
  auto s = lock(app.store);
  if (auto ok = s->add_ai_use(*session_id, tokens); !ok)
    log::error(LOG_TARGET, "Couldn't keep AI agents' tokens: " + ok.error().text());
}

void keep_screenshot(const Machine& m, const Decided& d, std::int64_t taken_ms) {
  AppState& app = m.app;
  // Work may have changed while the tick recorded: a break or a meeting
  // begun meanwhile is not photographed.
  if (!still_shootable(app, *d.shot_session)) return;
  auto shot = m.platform.screenshot(d.hidden);
  if (!shot) return;
  auto s = lock(app.store);
  const std::string id = tracker_core::uuid_v7(taken_ms).text();
  if (auto ok = s->add_screenshot(id, *d.shot_session, taken_ms, shot->jpeg, shot->hidden); !ok)
    log::error(LOG_TARGET, "Couldn't keep a screenshot: " + ok.error().text());
}

// Watching follows the phase, and the agents' logs are read only while
// working with the person's consent.
void follow_phase(const Machine& m, Judges& j, Phase phase, const tracker_core::Settings& settings) {
  const bool reads_logs = m.app.reads_agent_logs(settings.ai_token_reading);
  const bool watching = phase == Phase::Working || phase == Phase::InMeeting;
  m.platform.watch_input(watching, watching && settings.unusual_activity_checks);
  m.platform.watch_agents(watching);
  if (watching && reads_logs) {
    if (!j.agent_logs.started()) {
      const files::EnvLookup env = environment(m.env);
      std::optional<std::string> home = env("USERPROFILE");
      if (!home) home = env("HOME");
      if (home) j.agent_logs.start(*home, env, m.app.now_ms());
    }
  } else if (j.agent_logs.started()) {
    j.agent_logs.stop();
  }
}

// What a working sample carries beside the input: the agents and waits at
// work for the person, and the programs the unusual checks look for.
void add_what_works(const Machine& m, Judges& j, const tracker_core::Settings& settings, Sample& sample) {
  Platform& platform = m.platform;
  const std::int64_t at = sample.now_ms;
  const std::vector<std::string> working = platform.working_agents(at);
  const auto signals = platform.agent_signals();
  const auto verdict = j.agent_logs.verdict(at, signals);
  sample.agents = agents_at(working, verdict);
  sample.waiting_agent = verdict.waiting;
  sample.agent_remote = verdict.remote;

  if (settings.web_wait_on(at)) {
    // The judge needs the idle time to see a quiet page; without it no
    // wait would ever be found.
    if (auto site = j.web_wait.judge(sample, sample.idle_seconds, settings.web_ai_sites))
      append_once(sample.agents, site->id);
  }
  if (settings.machine_wait_on(at)) {
    const auto signs = platform.machine_signs();
    if (auto program = j.machine_wait.judge(sample, signs)) append_once(sample.machine_waits, *program);
  }
  if (!sample.agents.empty()) m.app.last_agent.set(state::LastAgent{sample.agents.front(), at});
  if (settings.unusual_activity_checks) {
    auto known = platform.known_programs();
    sample.automation_programs = std::move(known.automation);
    sample.assists_input = known.assists_input;
    sample.accessibility_tool = known.accessibility_tool;
  }
}

// The engine's turn on the sample; the caller holds the engine's lock.
// fraction: the screenshot timer's random draw.
Decided decide(Engine& e, tracker_core::ScreenshotTimer& screenshots, const Sample& sample,
               const tracker_core::Settings& settings, double fraction) {
  const std::int64_t at = sample.now_ms;
  Decided d;
  const std::optional<tracker_core::Away> question_before = e.away_question();
  const bool open_before = e.session().has_value();
  d.changes = on_sample_bounded(e, sample);
  // A question left unanswered is replaced by the next absence's: that one
  // is new too, and the window must come forward for it.
  d.new_question = e.away_question() && e.away_question() != question_before;
  const auto& session = e.session();
  const bool eligible = session && !e.open_break() && !e.meeting() &&
                        e.current_state() == tracker_core::State::Active && e.last_input() > 0 &&
                        sat_sub(at, e.last_input()) < RECENT_INPUT_MS;
  const bool due = screenshots.due(at, settings.screenshots_per_hour, eligible, fraction);
  // A picture needs input of the last few seconds, but a person typing with
  // pauses is at the machine all along: the time screenshots are missed
  // counts while the engine holds them present.
  const std::optional<Engine::Pause> pause = e.pause(at);
  d.shots_wanted = settings.screenshots_per_hour > 0 && pause && pause->present;
  if (due && session) {
    d.shot_session = session->id;
    d.hidden = settings.hidden_in_screenshots;
  }
  // Only an end the engine made in this sample: work the person ended
  // since the phase was read is no automatic end.
  d.ended = open_before && !session;
  d.current = session ? e.current_state() : std::nullopt;
  return d;
}

// The engine ended the work by itself: the notice, a full answer from the
// service, and a moment for an update. Says whether the notice was kept.
bool on_auto_end(AppState& app, const std::vector<Change>& changes, AfterSleep after_sleep) {
  const bool noted = app.note_end(changes, notes::EndCause::Inactive);
  log::info(LOG_TARGET, "Work ended automatically");
  app.full_answer.ask();
  app.sync_wake.set();
  if (after_sleep == AfterSleep::No) {
    // After a sleep the end of work is no good moment for an update.
    app.updates.work_ended_ms.store(app.now_ms());
    app.updates.act_now.store(true);
    app.updates.task_wake.set();
  }
  return noted;
}

}  // namespace

std::vector<std::string> agents_at(std::span<const std::string> working,
                                   const tracker_core::agent_logs::LogVerdict& verdict) {
  std::vector<std::string> out;
  for (const std::string& id : working)
    if (std::find(verdict.judged.begin(), verdict.judged.end(), id) == verdict.judged.end()) out.push_back(id);
  out.insert(out.end(), verdict.working.begin(), verdict.working.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void tick(const Machine& m, Judges& j, AfterSleep after_sleep) {
  AppState& app = m.app;
  Phase phase = Phase::NotWorking;
  tracker_core::Settings settings;
  {
    auto e = lock(app.engine);
    phase = phase_of(*e);
    settings = e->settings();
  }
  if (phase != Phase::OnBreak) j.was_locked = false;
  follow_phase(m, j, phase, settings);

  if (phase == Phase::NotWorking) {
    app.current_state.set(std::nullopt);
    app.last_agent.set(std::nullopt);
    j.screenshots.reset();
    app.screenshot_skips->work_ended();
    j.web_wait.reset();
    j.machine_wait.reset();
    return;
  }

  Sample sample = m.platform.sample(app.now_ms());
  const std::int64_t at = sample.now_ms;
  if (phase == Phase::OnBreak) {
    // The back-from-break reminder wants the unlock edge once per lock.
    if (j.was_locked && !sample.locked_or_screen_off) app.plans.came_back.store(true);
    j.was_locked = sample.locked_or_screen_off;
    j.web_wait.reset();
    j.machine_wait.reset();
  } else {
    add_what_works(m, j, settings, sample);
  }

  const double fraction =
      m.fraction ? m.fraction() : tracker_core::ScreenshotTimer::random_fraction(tracker_core::uuid_v4());
  // The engine is locked for its turn only.
  const Decided d = decide(*lock(app.engine), j.screenshots, sample, settings, fraction);
  app.current_state.set(d.current);
  app.record(d.changes);
  // A stretch without screenshots lasts only while they are wanted.
  app.screenshot_skips->wanted(d.shots_wanted, app.clock().mono_ns());

  if (j.agent_logs.started()) keep_tokens(m, j);
  if (d.shot_session) keep_screenshot(m, d, at);
  const bool noted = d.ended && on_auto_end(app, d.changes, after_sleep);
  actions::publish(m.shell, app);
  if (d.new_question || noted) m.shell.show_quietly();
}

AfterSleep sleep_rule(AppState& app, std::optional<std::int64_t>& previous_wall_ms, std::int64_t wall_ms,
                      const std::function<bool(AppState&)>& installs) {
  const std::optional<std::int64_t> previous = std::exchange(previous_wall_ms, wall_ms);
  if (!previous || sat_sub(wall_ms, *previous) <= SLEEP_GAP_MS) return AfterSleep::No;
  app.updates.work_ended_ms.store(0);
  app.updates.woke_ms.store(app.now_ms());
  if (installs && installs(app)) {
    app.updates.act_now.store(true);
    app.updates.task_wake.set();
  }
  return AfterSleep::Yes;
}

namespace {

// A user action set the wake: watching follows the new phase at once.
void rearm(AppState& app, Platform& platform) {
  bool watching = false;
  bool checks = false;
  {
    auto e = lock(app.engine);
    watching = e->session() && !e->open_break();
    checks = e->settings().unusual_activity_checks;
  }
  platform.watch_input(watching, watching && checks);
  platform.watch_agents(watching);
}

// What the cycles keep between turns. The loop's first step makes the
// platform and the judges on the tracker thread; all goes with the loop.
struct Cycles {
  explicit Cycles(Thread t) : thread(std::move(t)) {}
  Thread thread;
  std::unique_ptr<Platform> platform;
  std::optional<Judges> judges;
  std::optional<Machine> machine;
  std::optional<std::int64_t> previous_wall_ms;
  std::int64_t started_ns = 0;
};

// False when tracking cannot start (logged).
bool begin(Cycles& c) {
  try {
    c.platform = c.thread.make_platform();
    c.judges.emplace();
    c.machine.emplace(Machine{c.thread.shell, *c.thread.app, *c.platform, c.thread.env, c.thread.fraction});
    return true;
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, std::string("Tracking stopped: ") + e.what());
  } catch (...) {
    log::error(LOG_TARGET, "Tracking stopped: unknown error");
  }
  return false;
}

void turn(Cycles& c) {
  AppState& app = *c.thread.app;
  const tracker_core::Clock& clock = app.clock();
  c.started_ns = clock.mono_ns();
  const AfterSleep after_sleep =
      sleep_rule(app, c.previous_wall_ms, std::max<std::int64_t>(clock.wall_ms(), 0), c.thread.installs);
  tick(*c.machine, *c.judges, after_sleep);
  prompts::check(c.thread.shell, app);
  if (c.thread.cycled) c.thread.cycled();
}

threads::Loop loop_of(std::shared_ptr<Cycles> c) {
  return {
      .name = "tracker",
      .log_target = std::string(LOG_TARGET),
      .failed = "Couldn't finish a tracking cycle",
      .wake = &c->thread.app->wake,
      .begin = [c] { return begin(*c); },
      .turn = [c] { turn(*c); },
      // The rest of the cycle; an overrun is followed at once and missed
      // cycles are not made up.
      .gap =
          [c] {
            const std::int64_t spent = sat_sub(c->thread.app->clock().mono_ns(), c->started_ns);
            return std::chrono::nanoseconds(CYCLE) - std::chrono::nanoseconds(spent);
          },
      // A wake re-arms watching and waits on.
      .woken = [c] { rearm(*c->thread.app, *c->platform); },
      .back_off = std::nullopt,
  };
}

}  // namespace

void run(Thread& t, threads::Pause& pause, std::stop_token stop) {
  threads::Loop loop = loop_of(std::make_shared<Cycles>(t));
  threads::run(loop, pause, std::move(stop));
}

std::jthread start(Thread t) {
  // A stop also wakes the thread out of its wait.
  auto started = threads::start(loop_of(std::make_shared<Cycles>(std::move(t))));
  if (!started) {
    log::error(LOG_TARGET, "Couldn't start tracking: " + started.error().message());
    return {};
  }
  return std::move(*started);
}

}  // namespace quorvane_lib::tracker
