#include "tracker-core/engine.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/unicode.h"

namespace tracker_core {
namespace {

using minute::minute_end;
using minute::MINUTE_MS;

constexpr std::size_t NOTE_CHARS = 300;

// Trimmed of white space; nothing left is no note; at most 300 characters.
std::optional<std::string> clean_note(std::optional<std::string_view> note) {
  if (!note) return std::nullopt;
  const std::string_view text = unicode::trim(*note);
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  for (std::size_t n = 0; n < NOTE_CHARS && at < text.size(); ++n) at += unicode::decode(text, at).len;
  return std::string(text.substr(0, at));
}

}  // namespace

Engine::Engine(Settings settings, OpenWork open, const Clock& clock, IdSource& ids)
    : clock_(&clock), ids_(&ids), settings_(std::move(settings)), unusual_(ids) {
  // Break, meeting and span belong to the session; without one they are
  // leftovers and would block the next session's operations.
  if (open.session) {
    session_ = std::move(open.session);
    break_ = std::move(open.break_);
    meeting_ = std::move(open.meeting);
    span_ = std::move(open.span);
    meetings_ = std::move(open.meetings);
    // A minute rebuilt after a restart keeps the label the stored break gave
    // it before: the minute the person came back in was still open then.
    for (const TimeRange& b : open.breaks) label_break(b.start, b.end);
    for (const MinuteRecord& m : open.minutes)
      pauses_[m.minute_ms] = PauseSeen{m.agent.has_value(), m.machine.has_value(), m.state};
    // One watch holds one period; later open periods are left to the store.
    if (!open.unusual.empty()) unusual_.resume(std::move(open.unusual.front()));
  }
  last_input_ = open.last_action ? *open.last_action : (session_ ? session_->last_activity_ms : 0);
  keep_last_pause();
}

std::string Engine::new_id(std::int64_t now) { return ids_->new_v7(now); }

void Engine::reset_judges() { human_ = HumanJudge{}; }

void Engine::mark_present(const TimeRange& range) {
  if (range.start >= range.end) return;
  for (std::int64_t m = minute_start_ms(range.start); m < range.end; m = minute_end(m)) {
    if (Tally* t = minutes_.minute(m)) t->mark_present(m, range.start, range.end);
    if (minute_end(m) == m) break;  // the far end of time
  }
}

std::int64_t Engine::press_second(std::int64_t now) const {
  return second_start_ms(last_now_ ? std::max(now, *last_now_) : now);
}

void Engine::note_input(std::int64_t second_ms) {
  last_input_ = std::max(last_input_, second_ms);
  if (session_) session_->last_activity_ms = std::max(session_->last_activity_ms, second_ms);
}

void Engine::pressed(std::int64_t now) {
  const std::int64_t t = press_second(now);
  const std::int64_t seconds[] = {t};
  for (const TimeRange& r : presence_.input(seconds)) mark_present(r);
  if (Tally* tally = minutes_.minute(minute_start_ms(t))) {
    const bool fresh = tally->mark_input(minute_start_ms(t), t);
    if (last_foreground_) tally->vote(*last_foreground_, fresh ? 1 : 0);
  }
  note_input(t);
}

void Engine::label_break(std::int64_t from_ms, std::int64_t to_ms) {
  minutes_.relabel(minute_start_ms(from_ms), to_ms, State::OnBreak);
}

std::vector<Change> Engine::start_work(std::int64_t now, std::optional<std::string> project_id,
                                       std::optional<std::string> task_id) {
  if (session_) return {};
  session_ = Session{new_id(now), now, std::nullopt, std::nullopt, now};
  last_now_.reset();
  reset_judges();
  presence_.reset();
  minutes_.restart();
  last_judged_.reset();
  held_back_ = false;
  last_foreground_.reset();
  last_uncounted_ = 0;
  last_input_ = now;
  pressed(now);
  away_since_.reset();
  away_question_.reset();
  meetings_.clear();
  pauses_.clear();
  unusual_.forget();

  std::vector<Change> out{*session_};
  for (Change& c : set_project(now, std::move(project_id), std::move(task_id))) out.push_back(std::move(c));
  return out;
}

std::vector<Change> Engine::set_project(std::int64_t now, std::optional<std::string> project_id,
                                        std::optional<std::string> task_id) {
  if (!session_) return {};
  if (span_ ? (project_id == span_->project_id && task_id == span_->task_id) : !project_id) return {};
  std::vector<Change> out;
  if (span_) {
    span_->ended_ms = std::max(now, span_->started_ms);
    out.emplace_back(std::move(*span_));
    span_.reset();
  }
  if (project_id) {
    span_ = ProjectSpan{new_id(now), session_->id, std::move(*project_id), std::move(task_id), now, std::nullopt};
    out.emplace_back(*span_);
  }
  return out;
}

std::vector<Change> Engine::take_break(std::int64_t now, std::optional<std::string> request_id) {
  if (!session_ || break_ || meeting_) return {};
  pressed(now);
  presence_.reset();
  reset_judges();
  last_judged_.reset();
  break_ = Break{new_id(now), session_->id, now, std::nullopt, std::move(request_id)};
  away_since_.reset();
  std::vector<Change> out{*break_};
  if (auto closed = unusual_.close(now)) out.emplace_back(std::move(*closed));
  return out;
}

std::vector<Change> Engine::back_to_work(std::int64_t now) {
  if (!break_) return {};
  Break b = std::move(*break_);
  break_.reset();
  reset_judges();
  if (session_) session_->last_activity_ms = std::max(session_->last_activity_ms, now);
  pressed(now);
  away_since_.reset();
  b.ended_ms = std::max(b.started_ms, now);
  return {std::move(b)};
}

std::vector<Change> Engine::urgent_break(std::int64_t now, std::optional<std::string_view> note) {
  if (!session_ || break_ || meeting_) return {};
  Request r{new_id(now), session_->id, RequestKind::ExtraBreak, RequestSource::Urgent, clean_note(note),
            std::nullopt, std::nullopt};
  std::string request_id = r.id;
  std::vector<Change> out{std::move(r)};
  for (Change& c : take_break(now, std::move(request_id))) out.push_back(std::move(c));
  return out;
}

std::vector<Change> Engine::ask_for_break(std::optional<std::string_view> note) {
  if (!session_) return {};
  return {Request{new_id(clock_->wall_ms()), session_->id, RequestKind::ExtraBreak, RequestSource::Asked,
                  clean_note(note), std::nullopt, std::nullopt}};
}

std::vector<Change> Engine::start_meeting(std::int64_t now, std::string_view note) {
  if (!session_ || break_ || meeting_) return {};
  meeting_ = Request{new_id(now), session_->id, RequestKind::Meeting, RequestSource::Logged, clean_note(note),
                     now, std::nullopt};
  pressed(now);
  away_since_.reset();
  return {*meeting_};
}

std::vector<Change> Engine::end_meeting(std::int64_t now) {
  if (!meeting_) return {};
  Request m = std::move(*meeting_);
  meeting_.reset();
  const std::int64_t start = m.started_ms.value_or(now);
  const std::int64_t end = std::max(start, now);
  meetings_.push_back(TimeRange{start, end});
  if (session_) session_->last_activity_ms = std::max(session_->last_activity_ms, now);
  pressed(now);
  away_since_.reset();
  m.ended_ms = end;
  return {std::move(m)};
}

std::vector<Change> Engine::answer_question(const AwayAnswer& answer) {
  const std::optional<Away> question = std::exchange(away_question_, std::nullopt);
  if (!question || !session_) return {};
  const std::int64_t now = clock_->wall_ms();
  const std::string& session = session_->id;
  std::vector<Change> out;
  if (const auto* b = std::get_if<AwayAnswer::Break>(&answer.value)) {
    std::optional<std::string> request_id;
    if (!b->free_time_left) {
      // Past the free break time the absence needs approval like any request.
      Request r{new_id(now), session, RequestKind::ExtraBreak, RequestSource::BreakPrompt, std::nullopt,
                std::nullopt, std::nullopt};
      request_id = r.id;
      out.emplace_back(std::move(r));
    }
    out.emplace_back(Break{new_id(now), session, question->from_ms, question->to_ms, std::move(request_id)});
    // Every minute the absence reaches into, the one the person came back in
    // too: those still open take the label when they close.
    out.emplace_back(
        ReclassifyChange{session, minute_start_ms(question->from_ms), question->to_ms, State::OnBreak});
    label_break(question->from_ms, question->to_ms);
  } else if (const auto* n = std::get_if<AwayAnswer::NotBreak>(&answer.value)) {
    meetings_.push_back(TimeRange{question->from_ms, question->to_ms});
    out.emplace_back(Request{new_id(now), session, RequestKind::Meeting, RequestSource::BreakPrompt,
                             clean_note(n->text), question->from_ms, question->to_ms});
  }
  remember(out);
  return out;
}

std::vector<Change> Engine::end_work(std::int64_t now) {
  // The press that ends work is the person's last activity, but no sign of
  // them in the minute it cuts short: that minute is judged by what the ticks
  // saw in it and by the answer about the time away, as at its end.
  if (session_) note_input(press_second(now));
  return end(now, EndReason::Ended);
}

std::vector<Change> Engine::end(std::int64_t now, EndReason reason) {
  if (!session_) return {};
  Session session = std::move(*session_);
  session_.reset();
  presence_.reset();
  reset_judges();

  std::vector<Change> out;
  const std::int64_t end = std::max(now, session.started_ms);
  // Minutes from the end on belong to no work: the clock moved back.
  for (MinuteRecord& m : minutes_.finish())
    if (m.minute_ms < end) out.emplace_back(MinuteChange{session.id, std::move(m)});
  if (break_) {
    break_->ended_ms = std::max(break_->started_ms, end);
    out.emplace_back(std::move(*break_));
    break_.reset();
  }
  if (meeting_) {
    meeting_->ended_ms = meeting_->started_ms && *meeting_->started_ms >= end ? *meeting_->started_ms : end;
    out.emplace_back(std::move(*meeting_));
    meeting_.reset();
  }
  if (span_) {
    span_->ended_ms = std::max(span_->started_ms, end);
    out.emplace_back(std::move(*span_));
    span_.reset();
  }
  if (auto closed = unusual_.close(end)) out.emplace_back(std::move(*closed));
  session.ended_ms = end;
  session.end_reason = reason;
  out.emplace_back(std::move(session));

  last_now_.reset();
  last_judged_.reset();
  current_state_.reset();
  away_since_.reset();
  away_question_.reset();
  meetings_.clear();
  pauses_.clear();
  return out;
}

std::uint32_t Engine::worked_seconds_in_progress(std::int64_t now) const {
  std::uint32_t sum = 0;
  for (const auto& [start, tally] : minutes_.open()) sum = checked::sat_add(sum, tally.worked_so_far(start, now));
  return sum;
}

void Engine::remember(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (const auto* m = std::get_if<MinuteChange>(&c)) {
      pauses_[m->minute.minute_ms] = PauseSeen{m->minute.agent.has_value(), m->minute.machine.has_value(), m->minute.state};
    } else if (const auto* r = std::get_if<ReclassifyChange>(&c)) {
      for (auto it = pauses_.lower_bound(r->from_ms); it != pauses_.end() && it->first < r->to_ms; ++it)
        if (pause_state(it->second.state)) it->second.state = r->state;
    }
  }
  keep_last_pause();
}

bool Engine::meeting_covers(std::int64_t minute_ms) const {
  const std::int64_t next = minute_end(minute_ms);
  for (const TimeRange& m : meetings_)
    if (m.start < next && m.end > minute_ms) return true;
  return meeting_ && meeting_->started_ms && *meeting_->started_ms < next;
}

void Engine::keep_last_pause() {
  if (!session_) return;
  std::int64_t k = minute_start_ms(session_->last_activity_ms);
  while (k >= std::numeric_limits<std::int64_t>::min() + MINUTE_MS) {
    const std::int64_t p = k - MINUTE_MS;
    const auto it = pauses_.find(p);
    if (it == pauses_.end() || meeting_covers(p) || !pause_state(it->second.state)) break;
    k = p;
  }
  pauses_.erase(pauses_.begin(), pauses_.lower_bound(k));
}

}  // namespace tracker_core
