// The engine's per-tick operation and its questions about the present moment:
// is the person still here, since when have they paused, and should the open
// work end by itself.

#include <algorithm>
#include <limits>
#include <utility>

#include "tracker-core/agents.h"
#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/engine.h"

namespace tracker_core {
namespace {

using checked::floor_div;
using checked::sat_add;
using checked::sat_mul;
using checked::sat_sub;
using minute::minute_end;
using minute::MINUTE_MS;

// More than this between two ticks means the machine slept.
constexpr std::int64_t SLEEP_GAP_MS = 90'000;
// The tick period: input just before a held-back tick counts from here.
constexpr std::int64_t TICK_MS = 5'000;
// Pending pointer motion is taken this long before its first move.
constexpr std::int64_t MOTION_LEAD_US = 250'000;
// A stroke this long is a machine's, unless judged leniently.
constexpr std::int64_t LONG_STROKE_US = 59'999'999;

// A motion instant in µs as the millisecond second it starts presence from.
std::int64_t motion_second_ms(std::int64_t t_us) {
  return sat_mul<std::int64_t>(floor_div(sat_sub(t_us, MOTION_LEAD_US), 1'000'000), 1000);
}

std::int64_t minutes_ms(std::uint32_t minutes) { return static_cast<std::int64_t>(minutes) * MINUTE_MS; }

// The gap from the end of the present second p to b, when b lies after that
// end and close enough that the person counts as present in between.
std::optional<TimeRange> bridge(std::int64_t p, std::int64_t b) {
  const std::int64_t from = sat_add<std::int64_t>(p, 1000);
  if (b > from && sat_sub(b, from) <= Presence::BRIDGE_MS) return TimeRange{from, b};
  return std::nullopt;
}

// A stroke that cannot be a hand's: its sub-movements were alike, or it ran
// too long for strict judging.
bool machine_stroke(const MotionJudge& motion, const motion::Stroke& stroke) {
  return stroke.uniform || (!motion.lenient() && sat_sub(stroke.last, stroke.lead_start) > LONG_STROKE_US);
}

void sort_unique(std::vector<std::int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::optional<std::int64_t> Engine::pending_motion_us() const {
  const MotionJudge& motion = human_.motion();
  std::optional<std::int64_t> slow;
  if (!motion.slow_moves().empty()) slow = motion.slow_moves().front().time_us;
  const std::optional<motion::Stroke>& stroke = motion.stroke();
  if (!stroke) return slow;
  if (machine_stroke(motion, *stroke)) return slow;
  const std::int64_t s = stroke->human_seconds.empty() && !motion.buffer().empty() ? motion.buffer().front().time_us
                                                                                     : stroke->start;
  return slow ? std::min(s, *slow) : s;
}

bool Engine::recent_input(std::int64_t now) const {
  const std::optional<std::int64_t> p = presence_.last_present();
  return p && sat_sub(sat_sub(second_start_ms(now), *p), std::int64_t{2000}) <= Presence::BRIDGE_MS;
}

bool Engine::continues_presence(std::int64_t pending_us) const {
  const std::optional<std::int64_t> p = presence_.last_present();
  return p && sat_sub(sat_sub(motion_second_ms(pending_us), *p), std::int64_t{1000}) <= Presence::BRIDGE_MS;
}

std::optional<Engine::Pause> Engine::pause(std::int64_t now) const {
  const std::optional<std::int64_t> p = presence_.last_present();
  if (!session_ || break_ || meeting_ || !p) return std::nullopt;
  bool present = recent_input(now);
  if (!present) {
    const std::optional<std::int64_t> pending = pending_motion_us();
    present = pending && continues_presence(*pending);
  }
  return Pause{sat_add<std::int64_t>(*p, 1000), present};
}

std::int64_t Engine::agent_work_until(std::int64_t last_activity) const {
  std::vector<PauseMinute> minutes;
  minutes.reserve(pauses_.size());
  for (const auto& [start, seen] : pauses_)
    minutes.push_back(PauseMinute{start, 0, 0, seen.state, seen.agent, seen.machine, meeting_covers(start)});
  const std::uint32_t limit = settings_.agent_work_minutes;
  const std::uint32_t budget = agents::DAILY_BUDGET_MINUTES;
  const std::vector<AgentTime> times =
      agents::agent_time_with_seconds(minutes, limit, budget, agents::SecondsCredit::Off);
  const std::vector<bool> machine = agents::machine_time(minutes, times, limit, budget);

  std::int64_t end = sat_add<std::int64_t>(last_activity, 1000);
  for (std::size_t i = minutes.size(); i-- > 0;) {
    if (times[i].kind == AgentTime::Kind::Counted || machine[i]) {
      end = std::max(end, minute_end(minutes[i].minute_ms));
      break;
    }
  }
  return end;
}

std::vector<Change> Engine::check_auto_end(std::int64_t now) {
  if (!session_) return {};
  const std::int64_t last = session_->last_activity_ms;
  const bool over =
      !break_ && !meeting_ && sat_sub(now, std::max(last, last_uncounted_)) >= minutes_ms(settings_.auto_end_minutes);
  const std::int64_t day = settings_.schedule.day_start_ms(now);

  bool end_now = over;
  if (last < day && !recent_input(now)) {
    // Work left open from an earlier day ends unless the person is at the
    // machine right now.
    const std::optional<std::int64_t> pending = pending_motion_us();
    end_now = !pending || !presence_.last_present() || !continues_presence(*pending) || over;
  }
  if (!end_now) return {};
  return end(agent_work_until(last), EndReason::AutoEnded);
}

// What one tick has found so far, handed from step to step of on_sample.
struct Engine::Tick {
  const platform::Sample& s;  // its instant never before the previous tick's
  std::int64_t now = 0;
  bool checks = false;                // unusual-activity checks are on
  std::optional<std::string> call{};  // the call going on, if any
  bool gap = false;                   // the machine slept since the previous tick
  bool judging = false;               // the tick's input is judged
  std::vector<std::int64_t> input{};  // the input seconds that count
  std::optional<Judged> judged{};
  std::optional<Judged::Counted> counted{};
  std::vector<TimeRange> present{};   // newly present, marked once the vote has opened its minute
};

std::vector<Change> Engine::on_sample(const platform::Sample& sample) {
  if (!session_) return {};
  // The clock went back: the tick counts as taken at the previous one.
  platform::Sample earlier;
  const platform::Sample* sp = &sample;
  if (last_now_ && sample.now_ms < *last_now_) {
    earlier = sample;
    earlier.now_ms = *last_now_;
    sp = &earlier;
  }
  const platform::Sample& s = *sp;
  std::optional<std::string> call = calls_.call(s);
  const bool judging = !break_ && !call && !s.locked_or_screen_off;
  Tick t{.s = s,
         .now = s.now_ms,
         .checks = settings_.unusual_activity_checks,
         .call = std::move(call),
         .gap = last_now_ && sat_sub(s.now_ms, *last_now_) > SLEEP_GAP_MS,
         .judging = judging};

  come_back(t);
  read_input(t);
  std::vector<Change> out;
  if (t.gap) close_before_sleep(t, out);
  follow_presence(t);
  const State state = tick_state(t);
  current_state_ = state;
  watch_absence(t);
  const bool unusual = watch_unusual(t, state, out);
  cast_vote(t, state, unusual);
  for (const TimeRange& r : t.present) mark_present(r);
  close_minutes(t, out);

  remember(out);
  for (Change& c : check_auto_end(t.now)) out.push_back(std::move(c));
  return out;
}

void Engine::come_back(const Tick& t) {
  // Back from a lock, a break or a call: the person was there a moment ago.
  if (t.judging && last_now_ && held_back_ && (!last_judged_ || t.gap))
    last_input_ = std::max(last_input_, sat_sub(t.now, TICK_MS));
  if (t.judging) {
    held_back_ = false;
  } else if (t.s.locked || break_ || t.call) {
    held_back_ = true;
  }
}

void Engine::read_input(Tick& t) {
  const platform::Sample& s = t.s;
  if (break_ || !(t.judging || last_judged_ || !last_now_)) return;
  if (s.input) {
    const bool assisted = s.assists_input && s.automation_programs.empty();
    t.judged = human_.judge(
        *s.input, {.assisted = assisted, .accessibility_tool = s.accessibility_tool, .checks = t.checks}, t.now);
    if (!t.judging) {
      // The judge sees no input until judging resumes: finish the stroke.
      MotionResult stopped = human_.motion().stop(t.now);
      t.judged->pointer.insert(t.judged->pointer.end(), stopped.seconds.begin(), stopped.seconds.end());
      sort_unique(t.judged->pointer);
      if (t.checks && !assisted) t.judged->machine = t.judged->machine || stopped.machine;
    }
    t.counted = t.judged->counted(last_input_);
    t.input = t.counted->seconds;
    if (t.counted->first_uncounted_pointer || t.counted->first_uncounted_single)
      last_uncounted_ = std::max(last_uncounted_, t.now);
  } else if (!s.locked_or_screen_off) {
    // The input monitor is off: the system's idle time gives at most one
    // input second.
    const std::int64_t idle = sat_mul(checked::clamp_int<std::int64_t>(s.idle_seconds), std::int64_t{1000});
    const std::int64_t limit = last_now_ ? std::max(sat_sub(t.now, *last_now_), std::int64_t{1}) : TICK_MS;
    if (idle < limit) {
      const std::int64_t second = second_start_ms(sat_sub(t.now, idle));
      t.input.push_back(second);
      last_input_ = std::max(last_input_, second);
    }
  }
}

void Engine::close_before_sleep(Tick& t, std::vector<Change>& out) {
  // The machine slept: what came before is final, the time between is
  // filled with minutes nobody was there in.
  const std::int64_t old_end = sat_add(*last_now_, TICK_MS);
  std::vector<std::int64_t> old;
  std::vector<std::int64_t> fresh;
  for (const std::int64_t second : t.input) (second < old_end ? old : fresh).push_back(second);
  t.input = t.judging ? std::move(fresh) : std::vector<std::int64_t>{};

  std::vector<TimeRange> ranges = presence_.input(old);
  if (const auto p = presence_.last_present())
    if (auto r = bridge(*p, second_start_ms(*last_now_))) ranges.push_back(*r);
  presence_.reset();
  last_judged_.reset();
  for (const TimeRange& r : ranges) mark_present(r);

  std::int64_t m = minute_end(minute_start_ms(*last_now_));
  for (MinuteRecord& r : minutes_.finish()) {
    m = std::max(m, minute_end(r.minute_ms));
    out.emplace_back(MinuteChange{session_->id, std::move(r)});
  }
  const State fill = break_ ? State::OnBreak : State::Inactive;
  for (const std::int64_t stop = minute_start_ms(t.now); m < stop; m = minute_end(m)) {
    MinuteRecord r;
    r.minute_ms = m;
    r.state = fill;
    out.emplace_back(MinuteChange{session_->id, std::move(r)});
  }
  if (!break_ && !meeting_ && !away_since_) away_since_ = session_->last_activity_ms;
}

void Engine::follow_presence(Tick& t) {
  last_now_ = t.now;
  t.present = presence_.input(t.input);
  if (!t.judging) {
    const auto p = presence_.last_present();
    if (last_judged_ && p)
      if (auto r = bridge(*p, second_start_ms(*last_judged_))) t.present.push_back(*r);
    presence_.reset();
    last_judged_.reset();
  } else {
    last_judged_ = t.now;
    last_foreground_ = t.s.foreground;
  }

  if (!break_) {
    std::optional<std::int64_t> a;
    if (t.call) {
      a = t.now;
    } else if (!t.input.empty()) {
      a = *std::max_element(t.input.begin(), t.input.end());
    }
    if (a) session_->last_activity_ms = std::max(session_->last_activity_ms, *a);
  }
}

State Engine::tick_state(const Tick& t) const {
  if (break_) return State::OnBreak;
  if (t.call) return State::Meeting;
  if (t.s.locked_or_screen_off) return State::Inactive;
  const MotionJudge& motion = human_.motion();
  const std::optional<motion::Stroke>& stroke = motion.stroke();
  const bool moving = stroke && !stroke->human_seconds.empty() && !machine_stroke(motion, *stroke);
  return recent_input(t.now) || (t.judged && moving) ? State::Active : State::Idle;
}

void Engine::watch_absence(const Tick& t) {
  if (break_ || meeting_) {
    away_since_.reset();
  } else if (t.call || !t.s.locked_or_screen_off) {
    if (away_since_ && sat_sub(t.now, *away_since_) >= minutes_ms(settings_.break_prompt_after_minutes))
      away_question_ = Away{*away_since_, t.now};
    away_since_.reset();
  } else if (!away_since_) {
    away_since_ = session_->last_activity_ms;
  }
}

bool Engine::watch_unusual(const Tick& t, State state, std::vector<Change>& out) {
  if (!t.checks || !t.judged) {
    if (!break_)
      if (auto closed = unusual_.close(t.now)) out.emplace_back(std::move(*closed));
    return false;
  }
  UnusualReading reading;
  if (t.judged->program_input) {
    reading.reason = UnusualReason::ProgramInput;
    reading.since = t.now;
  } else if (t.judged->machine) {
    reading.reason = UnusualReason::MachineInput;
    reading.since = sat_sub(t.now, TICK_MS);
  } else if (t.counted->first_uncounted_pointer) {
    reading.reason = UnusualReason::PointerOnly;
    reading.since = t.counted->first_uncounted_pointer;
  } else if (t.counted->first_uncounted_single) {
    reading.reason = UnusualReason::SingleKeys;
    reading.since = t.counted->first_uncounted_single;
  }
  reading.counted = t.counted->seconds;
  reading.programs = t.s.automation_programs;
  reading.start_floor = session_->last_activity_ms;
  reading.idle = state == State::Idle;
  for (Unusual& u : unusual_.on_reading(session_->id, t.now, reading)) out.emplace_back(std::move(u));
  return reading.reason.has_value();
}

void Engine::cast_vote(const Tick& t, State state, bool unusual) {
  const platform::Sample& s = t.s;
  platform::Foreground call_program;
  TickVote vote;
  if (!break_ && t.call) {
    call_program.app = *t.call;
    vote.state = State::Meeting;
    vote.foreground = &call_program;
  } else {
    vote.state = state == State::Active && t.input.empty() ? State::Idle : state;
    const std::optional<platform::Foreground>& front = t.judging ? s.foreground : last_foreground_;
    vote.foreground = front ? &*front : nullptr;
  }
  vote.input_seconds = t.input;
  vote.agents = s.agents;
  vote.machine_waits = s.machine_waits;
  if (s.waiting_agent) vote.waiting_agent = *s.waiting_agent;
  vote.elsewhere = s.elsewhere ? &*s.elsewhere : nullptr;
  vote.agent_remote = s.agent_remote;
  vote.unusual = unusual;
  minutes_.add(t.now, vote);
}

void Engine::close_minutes(const Tick& t, std::vector<Change>& out) {
  std::optional<std::int64_t> limit;
  if (t.judged)
    if (const auto pending = pending_motion_us()) limit = motion_second_ms(*pending);
  for (MinuteRecord& r : minutes_.finish_until(presence_.decided_until(t.now, limit)))
    out.emplace_back(MinuteChange{session_->id, std::move(r)});
}

}  // namespace tracker_core
