#include "apps/desktop/app/store/today.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/agent_rules.h"
#include "tracker-core/agents.h"
#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/day_rules.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

using rows::each_row;
using tracker_core::AgentTime;
using tracker_core::State;
using tracker_core::checked::sat_add;
using tracker_core::json::or_null;
using tracker_core::json::Out;

using tracker_core::minute::MINUTE_MS;
using tracker_core::agents::DAILY_BUDGET_MINUTES;

constexpr std::int64_t OPEN_END = std::numeric_limits<std::int64_t>::max();

// One minute of the day while the summary is built.
struct TodayMinute {
  std::string session_id;
  std::optional<std::string> project_id;
  std::int64_t minute_ms = 0;
  std::uint32_t active_seconds = 0;  // 0 to 60
  bool site = false;
  bool agent = false;
  bool machine = false;
  bool agent_wait = false;
  bool agent_remote = false;
  bool decided = false;  // an approver's time away governs it
  bool moved = false;    // turned into a meeting minute by a decision
  bool added = false;    // the deciding item came from added time
  State state = State::Active;
};

struct ProjectSpanRow {
  std::string session_id;
  std::string project_id;
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;
};

// The project of approved time away, when it names one.
std::optional<std::string> approved_project(const tracker_core::Decided* item) {
  if (item == nullptr) return std::nullopt;
  const auto* away = item->away();
  if (away == nullptr || away->status != tracker_core::AwayStatus::Approved) return std::nullopt;
  return away->project_id;
}

std::uint32_t to_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Whole minutes from seconds; half a minute rounds up.
std::uint32_t minutes_of(std::uint64_t seconds) { return to_u32(sat_add<std::uint64_t>(seconds, 30) / 60); }

Result<std::vector<TodayMinute>> read_minutes(Connection& db, std::int64_t since) {
  std::vector<TodayMinute> out;
  std::optional<DbError> range_error;
  TRY(each_row(
      db,
      "select minute_ms, session_id, state, site is not null, agent is not null, active_seconds,\n"
      "agent_wait is not null, agent_remote, machine is not null\n"
      "from minutes where minute_ms >= ?1 order by minute_ms",
      [&](Row& row) {
        TodayMinute m;
        m.minute_ms = row.integer(0);
        m.session_id = row.text(1);
        const std::string state = row.text(2);
        m.site = row.flag(3);
        m.agent = row.flag(4);
        const std::optional<std::int64_t> seconds = row.opt_integer(5);
        m.agent_wait = row.flag(6);
        m.agent_remote = row.flag(7);
        m.machine = row.flag(8);
        if (!row.ok() || range_error) return;
        const auto parsed = tracker_core::parse_state(state);
        if (!parsed) return;  // a state this version does not know
        m.state = *parsed;
        if (!seconds) {
          m.active_seconds = m.state == State::Active ? 60 : 0;
        } else if (!std::in_range<std::uint32_t>(*seconds)) {
          range_error = DbError{SQLITE_RANGE, "active seconds " + std::to_string(*seconds) + " out of range"};
          return;
        } else {
          m.active_seconds = static_cast<std::uint32_t>(std::min<std::int64_t>(*seconds, 60));
        }
        out.push_back(std::move(m));
      },
      since));
  if (range_error) return std::unexpected(std::move(*range_error));
  return out;
}

Result<std::vector<ProjectSpanRow>> read_spans(Connection& db, std::int64_t since) {
  std::vector<ProjectSpanRow> out;
  TRY(each_row(
      db,
      "select session_id, project_id, started_ms, ended_ms from project_spans\n"
      "where ended_ms is null or ended_ms > ?1 order by started_ms",
      [&](Row& row) {
        ProjectSpanRow s;
        s.session_id = row.text(0);
        s.project_id = row.text(1);
        s.started_ms = row.integer(2);
        s.ended_ms = row.opt_integer(3).value_or(OPEN_END);
        out.push_back(std::move(s));
      },
      since));
  return out;
}

// What the approver decided, minute by minute: whether approved time away
// governs it, and the state a decision gives it (a meeting of the item's
// project, or a break).
void apply_decisions(std::vector<TodayMinute>& minutes, const std::vector<tracker_core::Decided>& decided) {
  for (TodayMinute& m : minutes) {
    const auto ruled = tracker_core::day_rules::rule(m.minute_ms, m.state, decided);
    m.decided = ruled.approved;
    if (ruled.state != m.state) {
      m.moved = ruled.state == State::Meeting;
      m.added = ruled.verdict != nullptr && ruled.verdict->added;
      if (ruled.state == State::Meeting) m.project_id = approved_project(ruled.verdict);
      m.state = ruled.state;
    }
  }
}

// Approved time away without any recorded minute still counts, up to the
// current minute, as meeting minutes of the session that held them. The
// minutes stay in minute order.
void add_unrecorded_meetings(std::vector<TodayMinute>& minutes, const std::vector<tracker_core::Decided>& decided,
                             std::vector<SessionSpan> sessions, std::int64_t since, std::int64_t now_ms) {
  // Read in minute order, so the recorded starts are sorted.
  std::vector<std::int64_t> recorded;
  recorded.reserve(minutes.size());
  for (const TodayMinute& m : minutes) recorded.push_back(m.minute_ms);
  // Engine-written sessions never overlap; start order makes "the first"
  // well defined when a file's do.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const SessionSpan& a, const SessionSpan& b) { return a.started_ms < b.started_ms; });

  const auto is_recorded = [&](std::int64_t ms) { return std::binary_search(recorded.begin(), recorded.end(), ms); };
  const auto extra = tracker_core::day_rules::unrecorded_meeting_minutes(decided, is_recorded, since,
                                                                         tracker_core::minute_start_ms(now_ms));
  for (const auto& e : extra) {
    TodayMinute m;
    m.minute_ms = e.minute_ms;
    m.state = State::Meeting;
    m.decided = true;
    m.moved = true;
    m.added = e.verdict != nullptr && e.verdict->added;
    m.project_id = approved_project(e.verdict);
    for (const SessionSpan& s : sessions) {
      if (tracker_core::minute_start_ms(s.started_ms) <= e.minute_ms && s.ended_ms > e.minute_ms) {
        m.session_id = s.id;
        break;
      }
    }
    minutes.push_back(std::move(m));
  }
  std::stable_sort(minutes.begin(), minutes.end(),
                   [](const TodayMinute& a, const TodayMinute& b) { return a.minute_ms < b.minute_ms; });
}

// Coding-agent and machine-wait time, one verdict and one flag per minute.
struct AgentWork {
  std::vector<AgentTime> times;
  std::vector<bool> machine;
};

AgentWork agent_work(const std::vector<TodayMinute>& minutes, const std::vector<tracker_core::Decided>& decided,
                     const TodayOptions& options) {
  std::vector<tracker_core::PauseMinute> pauses;
  pauses.reserve(minutes.size());
  std::unordered_map<std::string, std::uint32_t> session_numbers;
  for (const TodayMinute& m : minutes) {
    tracker_core::PauseMinute p;
    p.minute_ms = m.minute_ms;
    p.seconds = m.state == State::Active ? (m.decided ? 60 : m.active_seconds) : 0;
    // Neighbours of the same session may share agent seconds.
    p.project = session_numbers.try_emplace(m.session_id, static_cast<std::uint32_t>(session_numbers.size()))
                    .first->second;
    p.state = m.state;
    p.agent = m.agent;
    p.machine = m.machine;
    p.meeting = tracker_core::day_rules::under_meeting(m.minute_ms, decided);
    pauses.push_back(p);
  }
  AgentWork work;
  work.times = tracker_core::agents::agent_time_with_seconds(
      pauses, options.agent_work_minutes, DAILY_BUDGET_MINUTES,
      options.agent_seconds ? tracker_core::agents::SecondsCredit::On : tracker_core::agents::SecondsCredit::Off);
  work.machine = tracker_core::agents::machine_time(pauses, work.times, options.agent_work_minutes, DAILY_BUDGET_MINUTES);
  return work;
}

// Screenshots taken from since on.
Result<std::uint32_t> count_screenshots(Connection& db, std::int64_t since) {
  std::uint32_t count = 0;
  TRY(each_row(
      db, "select count(*) from screenshots where taken_ms >= ?1",
      [&](Row& row) { count = to_u32(static_cast<std::uint64_t>(std::max<std::int64_t>(row.integer(0), 0))); },
      since));
  return count;
}

// Tokens per agent from since on, most first, each agent by its name.
Result<std::vector<AgentTokens>> read_tokens(Connection& db, std::int64_t since) {
  std::vector<AgentTokens> out;
  TRY(each_row(
      db,
      "select agent, sum(input + output + cache_read + cache_write) as total from ai_use\n"
      "where bucket_ms >= ?1 group by agent having total > 0 order by total desc, agent",
      [&](Row& row) {
        std::string agent = row.text(0);
        const std::int64_t total = row.integer(1);
        if (!row.ok()) return;
        const auto name = tracker_core::agent_rules::agent_name(agent);
        out.push_back({name ? std::string(*name) : std::move(agent), static_cast<std::uint64_t>(total)});
      },
      since));
  return out;
}

// Accumulates the pass over the day's minutes.
class Pass {
 public:
  explicit Pass(const std::vector<ProjectSpanRow>& spans) : spans_(spans) {
    for (std::size_t i = 0; i < spans.size(); ++i) spans_by_session_[spans[i].session_id].push_back(i);
  }

  void add(const TodayMinute& m, const AgentTime& verdict, bool machine_work) {
    const Counted c = classify(m, verdict, machine_work);
    add_time(m, c);
    add_program_time(m, c);
    const std::optional<std::string> project = m.project_id ? m.project_id : span_project(m);
    add_stretch(m, c, project);
    add_pick(c, project);
    add_agent_stretch(m, c);
    add_meeting(m, c);
    add_focus(m, c);
  }

  Today finish() {
    today_.active = minutes_of(active_s_);
    today_.meeting = minutes_of(meeting_s_);
    today_.worked_seconds = to_u32(sat_add(active_s_, meeting_s_));
    today_.idle = minutes_of(idle_s_);
    today_.inactive = minutes_of(inactive_s_);
    today_.on_break = minutes_of(break_s_);
    today_.app_minutes = minutes_of(app_s_);
    today_.site_minutes = minutes_of(site_s_);
    today_.agent_work = minutes_of(agent_s_);
    today_.added_worked = added_worked_;
    today_.added_breaks = added_breaks_;

    for (const auto& [project, seconds] : picks_) {
      const std::uint32_t minutes = minutes_of(seconds);
      if (minutes != 0) today_.picked.push_back({project, minutes});
    }
    // Most minutes first; at equal minutes projects by id, then no project.
    std::stable_sort(today_.picked.begin(), today_.picked.end(), [](const Picked& a, const Picked& b) {
      if (a.minutes != b.minutes) return a.minutes > b.minutes;
      if (a.project_id.has_value() != b.project_id.has_value()) return a.project_id.has_value();
      return a.project_id < b.project_id;
    });
    return std::move(today_);
  }

 private:
  enum class Class { Active, Meeting, Idle, Inactive, OnBreak };

  // How one minute counts.
  struct Counted {
    Class cls = Class::Active;
    std::uint32_t seconds = 0;  // worked seconds of the minute
    std::uint32_t beside = 0;   // agent seconds beside the person's own
    bool agent_minute = false;  // the whole minute is agent work
    bool machine_work = false;  // the whole minute is machine work
    bool own_work = false;      // the person's own active minute: may be focus
  };

  static Counted classify(const TodayMinute& m, const AgentTime& verdict, bool machine_work) {
    Counted c;
    c.agent_minute = verdict.kind == AgentTime::Kind::Counted;
    c.beside = verdict.kind == AgentTime::Kind::Seconds ? verdict.seconds : 0;
    c.machine_work = machine_work;
    if (c.agent_minute || machine_work || (m.state == State::Active && m.decided)) {
      c.seconds = 60;
    } else if (m.state == State::Active) {
      c.seconds = std::min<std::uint32_t>(m.active_seconds + c.beside, 60);
      c.own_work = true;
    } else if (m.state == State::Meeting) {
      c.cls = Class::Meeting;
      c.seconds = 60;
    } else if (m.state == State::Idle) {
      c.cls = Class::Idle;
    } else if (m.state == State::Inactive) {
      c.cls = Class::Inactive;
    } else {
      c.cls = Class::OnBreak;
    }
    return c;
  }

  // Time by kind, and the agent's share of it.
  void add_time(const TodayMinute& m, const Counted& c) {
    switch (c.cls) {
      case Class::Active:
        active_s_ = sat_add<std::uint64_t>(active_s_, c.seconds);
        idle_s_ = sat_add<std::uint64_t>(idle_s_, 60 - c.seconds);
        break;
      case Class::Meeting:
        meeting_s_ = sat_add<std::uint64_t>(meeting_s_, 60);
        if (m.added) ++added_worked_;
        break;
      case Class::Idle: idle_s_ = sat_add<std::uint64_t>(idle_s_, 60); break;
      case Class::Inactive: inactive_s_ = sat_add<std::uint64_t>(inactive_s_, 60); break;
      case Class::OnBreak:
        break_s_ = sat_add<std::uint64_t>(break_s_, 60);
        if (m.added) ++added_breaks_;
        break;
    }
    agent_s_ = sat_add<std::uint64_t>(agent_s_, c.beside + (c.agent_minute ? 60u : 0u));
  }

  // Program and site time: the person's own, or a busy program's.
  void add_program_time(const TodayMinute& m, const Counted& c) {
    if (c.agent_minute) return;
    if (c.machine_work) {
      app_s_ = sat_add<std::uint64_t>(app_s_, 60);
    } else if (m.state == State::Meeting && !m.moved) {
      app_s_ = sat_add<std::uint64_t>(app_s_, 60 - c.beside);
    } else if (m.state == State::Active) {
      const std::uint32_t own = c.seconds - std::min(c.beside, c.seconds);
      if (m.site) site_s_ = sat_add<std::uint64_t>(site_s_, own);
      else app_s_ = sat_add<std::uint64_t>(app_s_, own);
    }
  }

  void add_stretch(const TodayMinute& m, const Counted& c, const std::optional<std::string>& project) {
    const StretchGroup group = c.seconds >= 30 ? StretchGroup::Worked
                                               : (c.cls == Class::OnBreak ? StretchGroup::Break : StretchGroup::Away);
    std::optional<std::string> stretch_project = group == StretchGroup::Worked ? project : std::nullopt;
    auto& list = today_.stretches;
    if (!list.empty() && list.back().group == group && list.back().project_id == stretch_project &&
        list.back().to_ms == m.minute_ms) {
      list.back().to_ms += MINUTE_MS;
    } else {
      list.push_back({m.minute_ms, m.minute_ms + MINUTE_MS, group, std::move(stretch_project)});
    }
  }

  void add_pick(const Counted& c, const std::optional<std::string>& project) {
    if (c.seconds == 0) return;
    auto [it, fresh] = picks_.try_emplace(project, 0);
    (void)fresh;
    it->second = sat_add<std::uint64_t>(it->second, c.seconds);
  }

  void add_agent_stretch(const TodayMinute& m, const Counted& c) {
    std::optional<std::pair<AgentMode, bool>> mode;
    if (c.agent_minute) {
      mode = {AgentMode::Added, m.agent_remote};
      if (m.agent_remote) {
        ++today_.agent_remote;
        if (!today_.first_remote_ms) today_.first_remote_ms = m.minute_ms;
      }
    } else if (m.agent && m.state != State::OnBreak) {
      mode = {AgentMode::Beside, m.agent_remote};
      ++today_.agent_beside;
    } else if (m.agent_wait) {
      mode = {AgentMode::Wait, false};
      ++today_.agent_waited;
    }
    if (!mode) return;
    auto& list = today_.agents;
    if (!list.empty() && list.back().mode == mode->first && list.back().remote == mode->second &&
        list.back().to_ms == m.minute_ms) {
      list.back().to_ms += MINUTE_MS;
    } else {
      list.push_back({m.minute_ms, m.minute_ms + MINUTE_MS, mode->first, mode->second});
    }
  }

  // Meetings are runs of consecutive meeting minutes.
  void add_meeting(const TodayMinute& m, const Counted& c) {
    if (c.cls != Class::Meeting) return;
    if (!last_meeting_ms_ || *last_meeting_ms_ != m.minute_ms - MINUTE_MS) ++today_.meetings;
    last_meeting_ms_ = m.minute_ms;
  }

  // The longest run of the person's own worked minutes.
  void add_focus(const TodayMinute& m, const Counted& c) {
    if (!c.own_work || c.seconds < 30) {
      run_.reset();
      return;
    }
    if (run_ && run_->to_ms == m.minute_ms) run_->to_ms += MINUTE_MS;
    else run_ = Span{m.minute_ms, m.minute_ms + MINUTE_MS};
    if (!today_.focus || run_->to_ms - run_->from_ms > today_.focus->to_ms - today_.focus->from_ms)
      today_.focus = run_;
  }

  // The last span of the minute's session, in start order, that overlaps it.
  std::optional<std::string> span_project(const TodayMinute& m) const {
    auto it = spans_by_session_.find(m.session_id);
    if (it == spans_by_session_.end()) return std::nullopt;
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i) {
      const ProjectSpanRow& s = spans_[*i];
      if (s.started_ms < m.minute_ms + MINUTE_MS && s.ended_ms > m.minute_ms) return s.project_id;
    }
    return std::nullopt;
  }

  const std::vector<ProjectSpanRow>& spans_;
  std::unordered_map<std::string, std::vector<std::size_t>> spans_by_session_;

  Today today_;
  std::uint64_t active_s_ = 0, meeting_s_ = 0, idle_s_ = 0, inactive_s_ = 0, break_s_ = 0;
  std::uint64_t app_s_ = 0, site_s_ = 0, agent_s_ = 0;
  std::uint32_t added_worked_ = 0, added_breaks_ = 0;
  // Seconds per project; a map keeps the pass free of hashing optionals and
  // holds only the day's few projects.
  std::map<std::optional<std::string>, std::uint64_t> picks_;
  std::optional<std::int64_t> last_meeting_ms_;
  std::optional<Span> run_;
};

}  // namespace

std::string_view to_text(StretchGroup group) {
  switch (group) {
    case StretchGroup::Worked: return "worked";
    case StretchGroup::Away: return "away";
    case StretchGroup::Break: return "break";
  }
  return "away";
}

std::string_view to_text(AgentMode mode) {
  switch (mode) {
    case AgentMode::Added: return "added";
    case AgentMode::Beside: return "beside";
    case AgentMode::Wait: return "wait";
  }
  return "added";
}

void to_json(Out& out, const Stretch& s) {
  out = Out::object();
  out["fromMs"] = s.from_ms;
  out["toMs"] = s.to_ms;
  out["group"] = std::string(to_text(s.group));
  out["projectId"] = or_null(s.project_id);
}

void to_json(Out& out, const Picked& p) {
  out = Out::object();
  out["projectId"] = or_null(p.project_id);
  out["minutes"] = p.minutes;
}

void to_json(Out& out, const AgentStretch& a) {
  out = Out::object();
  out["fromMs"] = a.from_ms;
  out["toMs"] = a.to_ms;
  out["mode"] = std::string(to_text(a.mode));
  out["remote"] = a.remote;
}

void to_json(Out& out, const AgentTokens& t) {
  out = Out::object();
  out["name"] = t.name;
  out["tokens"] = t.tokens;
}

void to_json(Out& out, const Span& s) {
  out = Out::object();
  out["fromMs"] = s.from_ms;
  out["toMs"] = s.to_ms;
}

void to_json(Out& out, const Today& t) {
  out = Out::object();
  out["active"] = t.active;
  out["meeting"] = t.meeting;
  out["workedSeconds"] = t.worked_seconds;
  out["idle"] = t.idle;
  out["inactive"] = t.inactive;
  out["onBreak"] = t.on_break;
  out["appMinutes"] = t.app_minutes;
  out["siteMinutes"] = t.site_minutes;
  out["stretches"] = Out(t.stretches);
  out["screenshots"] = t.screenshots;
  out["agentWork"] = t.agent_work;
  out["picked"] = Out(t.picked);
  out["agents"] = Out(t.agents);
  out["agentBeside"] = t.agent_beside;
  out["agentWaited"] = t.agent_waited;
  out["agentRemote"] = t.agent_remote;
  out["firstRemoteMs"] = or_null(t.first_remote_ms);
  out["focus"] = or_null(t.focus);
  out["meetings"] = t.meetings;
  out["tokens"] = Out(t.tokens);
  out["addedWorked"] = t.added_worked;
  out["addedBreaks"] = t.added_breaks;
  out["unreadable"] = t.unreadable;
}

Result<Today> Store::today(std::int64_t since, const TodayOptions& options) {
  const std::vector<tracker_core::Decided> decided = TRY(this->decided(since, options.meeting_auto));
  std::vector<TodayMinute> minutes = TRY(read_minutes(db_, since));
  apply_decisions(minutes, decided);
  add_unrecorded_meetings(minutes, decided, TRY(sessions_from(since)), since, options.now_ms);
  const std::vector<ProjectSpanRow> spans = TRY(read_spans(db_, since));
  const AgentWork work = agent_work(minutes, decided, options);

  Pass pass(spans);
  for (std::size_t i = 0; i < minutes.size(); ++i)
    pass.add(minutes[i], i < work.times.size() ? work.times[i] : AgentTime::none(),
             i < work.machine.size() && work.machine[i]);
  Today today = pass.finish();
  today.screenshots = TRY(count_screenshots(db_, since));
  today.tokens = TRY(read_tokens(db_, since));
  today.unreadable = false;
  return today;
}

}  // namespace quorvane_lib::store
