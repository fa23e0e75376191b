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
  if (stroke->uniform || (!motion.lenient() && sat_sub(stroke->last, stroke->lead_start) > LONG_STROKE_US)) return slow;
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
  const std::int64_t now = s.now_ms;
  const bool checks = settings_.unusual_activity_checks;

  const std::optional<std::string> call = calls_.call(s);
  const bool gap = last_now_ && sat_sub(now, *last_now_) > SLEEP_GAP_MS;
  const bool judging = !break_ && !call && !s.locked_or_screen_off;

  // Back from a lock, a break or a call: the person was there a moment ago.
  if (judging && last_now_ && held_back_ && (!last_judged_ || gap))
    last_input_ = std::max(last_input_, sat_sub(now, TICK_MS));
  if (judging) {
    held_back_ = false;
  } else if (s.locked || break_ || call) {
    held_back_ = true;
  }

  // The tick's input.
  std::vector<std::int64_t> input;
  std::optional<Judged> judged;
  std::optional<Judged::Counted> counted;
  const bool assisted = s.assists_input && s.automation_programs.empty();
  if (!break_ && (judging || last_judged_ || !last_now_)) {
    if (s.input) {
      judged = human_.judge(*s.input, assisted, s.accessibility_tool, checks, now);
      if (!judging) {
        // The judge sees no input until judging resumes: finish the stroke.
        MotionResult stopped = human_.motion().stop(now);
        judged->pointer.insert(judged->pointer.end(), stopped.seconds.begin(), stopped.seconds.end());
        sort_unique(judged->pointer);
        if (checks && !assisted) judged->machine = judged->machine || stopped.machine;
      }
      counted = judged->counted(last_input_);
      input = counted->seconds;
      if (counted->first_uncounted_pointer || counted->first_uncounted_single)
        last_uncounted_ = std::max(last_uncounted_, now);
    } else if (!s.locked_or_screen_off) {
      // The input monitor is off: the system's idle time gives at most one
      // input second.
      const std::int64_t idle =
          sat_mul(checked::clamp_int<std::int64_t>(s.idle_seconds), std::int64_t{1000});
      const std::int64_t limit = last_now_ ? std::max(sat_sub(now, *last_now_), std::int64_t{1}) : TICK_MS;
      if (idle < limit) {
        const std::int64_t second = second_start_ms(sat_sub(now, idle));
        input.push_back(second);
        last_input_ = std::max(last_input_, second);
      }
    }
  }

  std::vector<Change> out;
  if (gap) {
    // The machine slept: what came before is final, the time between is
    // filled with minutes nobody was there in.
    const std::int64_t old_end = sat_add(*last_now_, TICK_MS);
    std::vector<std::int64_t> old;
    std::vector<std::int64_t> fresh;
    for (const std::int64_t t : input) (t < old_end ? old : fresh).push_back(t);
    input = judging ? std::move(fresh) : std::vector<std::int64_t>{};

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
    for (const std::int64_t stop = minute_start_ms(now); m < stop; m = minute_end(m)) {
      MinuteRecord r;
      r.minute_ms = m;
      r.state = fill;
      out.emplace_back(MinuteChange{session_->id, std::move(r)});
    }
    if (!break_ && !meeting_ && !away_since_) away_since_ = session_->last_activity_ms;
  }

  last_now_ = now;
  std::vector<TimeRange> ranges = presence_.input(input);
  if (!judging) {
    const auto p = presence_.last_present();
    if (last_judged_ && p)
      if (auto r = bridge(*p, second_start_ms(*last_judged_))) ranges.push_back(*r);
    presence_.reset();
    last_judged_.reset();
  } else {
    last_judged_ = now;
    last_foreground_ = s.foreground;
  }

  if (!break_) {
    std::optional<std::int64_t> a;
    if (call) {
      a = now;
    } else if (!input.empty()) {
      a = *std::max_element(input.begin(), input.end());
    }
    if (a) session_->last_activity_ms = std::max(session_->last_activity_ms, *a);
  }

  // The tick's state.
  const MotionJudge& motion = human_.motion();
  const std::optional<motion::Stroke>& stroke = motion.stroke();
  const bool moving = stroke && !stroke->human_seconds.empty() && !stroke->uniform &&
                      !(!motion.lenient() && sat_sub(stroke->last, stroke->lead_start) > LONG_STROKE_US);
  const State base = recent_input(now) || (judged && moving) ? State::Active : State::Idle;
  State state = base;
  if (break_) {
    state = State::OnBreak;
  } else if (call) {
    state = State::Meeting;
  } else if (s.locked_or_screen_off) {
    state = State::Inactive;
  }
  current_state_ = state;

  // Absence and the away question.
  if (break_ || meeting_) {
    away_since_.reset();
  } else if (call || !s.locked_or_screen_off) {
    if (away_since_ && sat_sub(now, *away_since_) >= minutes_ms(settings_.break_prompt_after_minutes))
      away_question_ = Away{*away_since_, now};
    away_since_.reset();
  } else if (!away_since_) {
    away_since_ = session_->last_activity_ms;
  }

  // Input that did not count.
  bool unusual = false;
  if (checks && judged) {
    UnusualReading reading;
    if (judged->program_input) {
      reading.reason = UnusualReason::ProgramInput;
      reading.since = now;
    } else if (judged->machine) {
      reading.reason = UnusualReason::MachineInput;
      reading.since = sat_sub(now, TICK_MS);
    } else if (counted->first_uncounted_pointer) {
      reading.reason = UnusualReason::PointerOnly;
      reading.since = counted->first_uncounted_pointer;
    } else if (counted->first_uncounted_single) {
      reading.reason = UnusualReason::SingleKeys;
      reading.since = counted->first_uncounted_single;
    }
    reading.counted = counted->seconds;
    reading.programs = s.automation_programs;
    reading.start_floor = session_->last_activity_ms;
    reading.idle = state == State::Idle;
    for (Unusual& u : unusual_.on_reading(session_->id, now, reading)) out.emplace_back(std::move(u));
    unusual = reading.reason.has_value();
  } else if (!break_) {
    if (auto closed = unusual_.close(now)) out.emplace_back(std::move(*closed));
  }

  // The tick's vote.
  platform::Foreground call_program;
  TickVote vote;
  if (!break_ && call) {
    call_program.app = *call;
    vote.state = State::Meeting;
    vote.foreground = &call_program;
  } else {
    vote.state = state == State::Active && input.empty() ? State::Idle : state;
    const std::optional<platform::Foreground>& front = judging ? s.foreground : last_foreground_;
    vote.foreground = front ? &*front : nullptr;
  }
  vote.input_seconds = input;
  vote.agents = s.agents;
  vote.machine_waits = s.machine_waits;
  if (s.waiting_agent) vote.waiting_agent = *s.waiting_agent;
  vote.elsewhere = s.elsewhere ? &*s.elsewhere : nullptr;
  vote.agent_remote = s.agent_remote;
  vote.unusual = unusual;
  minutes_.add(now, vote);

  for (const TimeRange& r : ranges) mark_present(r);

  // Close what can no longer change.
  std::optional<std::int64_t> limit;
  if (judged)
    if (const auto pending = pending_motion_us()) limit = motion_second_ms(*pending);
  for (MinuteRecord& r : minutes_.finish_until(presence_.decided_until(now, limit)))
    out.emplace_back(MinuteChange{session_->id, std::move(r)});

  remember(out);
  for (Change& c : check_auto_end(now)) out.push_back(std::move(c));
  return out;
}

}  // namespace tracker_core
