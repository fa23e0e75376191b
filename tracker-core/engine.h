#pragma once
// The one work-session engine: it holds the open session, break, logged
// meeting and project span, the judges of input and the minutes being built,
// and it is the only place where these change. Every operation returns the
// ordered list of changes it made for the store to apply; an empty list means
// nothing changed, which is also how an operation refuses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/calls.h"
#include "tracker-core/clock.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/human.h"
#include "tracker-core/ids.h"
#include "tracker-core/minute.h"
#include "tracker-core/platform.h"
#include "tracker-core/presence.h"
#include "tracker-core/settings.h"
#include "tracker-core/unusual.h"

namespace tracker_core {

// The tests' way in (tracker-core/testing/engine_probe.h).
struct EngineProbe;

class Engine {
 public:
  // Resumes the stored open work, if any. Operations that are given no
  // instant take it from the clock; new records get ids from ids.
  Engine(Settings settings, OpenWork open, const Clock& clock = SystemClock::instance(),
         IdSource& ids = RandomIds::instance());

  std::vector<Change> start_work(std::int64_t now, std::optional<std::string> project_id,
                                 std::optional<std::string> task_id);
  std::vector<Change> set_project(std::int64_t now, std::optional<std::string> project_id,
                                  std::optional<std::string> task_id);
  // request_id: the approved request the break carries out, if any.
  std::vector<Change> take_break(std::int64_t now, std::optional<std::string> request_id);
  std::vector<Change> back_to_work(std::int64_t now);
  std::vector<Change> urgent_break(std::int64_t now, std::optional<std::string_view> note);
  std::vector<Change> ask_for_break(std::optional<std::string_view> note);
  std::vector<Change> start_meeting(std::int64_t now, std::string_view note);
  std::vector<Change> end_meeting(std::int64_t now);
  std::vector<Change> answer_question(const AwayAnswer& answer);
  // The person ends work.
  std::vector<Change> end_work(std::int64_t now);
  // Ends the open session: AutoEnded when the engine ends it by itself.
  std::vector<Change> end(std::int64_t now, EndReason reason);

  // One tick of the tracker: judges the sample's input, notices sleep and
  // absence, closes the minutes that can no longer change and ends work left
  // behind. Nothing happens without an open session.
  std::vector<Change> on_sample(const platform::Sample& sample);

  // Since when the person has paused (the end of the last present second),
  // and whether they still seem to be at the machine.
  struct Pause {
    std::int64_t since_ms = 0;
    bool present = false;

    friend bool operator==(const Pause&, const Pause&) = default;
  };
  // None without a session, during a break or a logged meeting, or with no
  // present second.
  std::optional<Pause> pause(std::int64_t now) const;
  // Ends the work, automatically, when nobody was there for the set time or
  // work was left open into a new local day; otherwise changes nothing.
  std::vector<Change> check_auto_end(std::int64_t now);

  // New settings from the server; nothing else changes.
  void set_settings(Settings settings) { settings_ = std::move(settings); }

  // Seconds of the open minutes that count as worked so far.
  std::uint32_t worked_seconds_in_progress(std::int64_t now) const;

  // What the application reads of the open work; tests read the rest
  // through EngineProbe.
  const Settings& settings() const { return settings_; }
  const std::optional<Session>& session() const { return session_; }
  const std::optional<Break>& open_break() const { return break_; }
  const std::optional<Request>& meeting() const { return meeting_; }
  const std::optional<ProjectSpan>& span() const { return span_; }
  const std::optional<Away>& away_question() const { return away_question_; }
  const std::optional<Unusual>& open_unusual() const { return unusual_.open_period(); }
  std::optional<State> current_state() const { return current_state_; }
  // The latest real input; kept with the session as its last action.
  std::int64_t last_input() const { return last_input_; }
  // The instant of the session's previous tick, if it had one.
  std::optional<std::int64_t> last_tick() const { return last_now_; }

 private:
  friend struct EngineProbe;

  // The second a user action at now counts in: never before the last tick.
  std::int64_t press_second(std::int64_t now) const;
  // The person's input at that second moves the last input and activity.
  void note_input(std::int64_t second_ms);
  // A user action counts as the person's input at now.
  void pressed(std::int64_t now);
  // The minutes a break reaches into, open now or later, close as break
  // unless the person was there in them.
  void label_break(std::int64_t from_ms, std::int64_t to_ms);
  // Notes the recorded minutes of the changes in the pauses map.
  void remember(const std::vector<Change>& changes);
  // Trims the pauses map to the latest pause of the session.
  void keep_last_pause();
  void reset_judges();
  // The earliest pointer motion (µs) the motion judge holds that may still
  // turn out to be a person's.
  std::optional<std::int64_t> pending_motion_us() const;
  // Input within the bridging gap before now.
  bool recent_input(std::int64_t now) const;
  // Pending motion close enough to the last present second to continue it.
  bool continues_presence(std::int64_t pending_us) const;
  // The instant up to which agent or machine work after the last activity
  // keeps the session going.
  std::int64_t agent_work_until(std::int64_t last_activity) const;
  void mark_present(const TimeRange& range);

  // The steps of on_sample, in order, over what the tick found so far.
  struct Tick;
  // Back from a lock, a break or a call.
  void come_back(const Tick& t);
  // The tick's input: the judged seconds that count, or the idle time.
  void read_input(Tick& t);
  // After a sleep: closes the minutes before it and fills the time asleep.
  void close_before_sleep(Tick& t, std::vector<Change>& out);
  // Presence, the last judged tick and the session's last activity.
  void follow_presence(Tick& t);
  State tick_state(const Tick& t) const;
  // Absence while locked, and the away question once it ends.
  void watch_absence(const Tick& t);
  // Input that did not count; true when the tick had a reason for it.
  bool watch_unusual(const Tick& t, State state, std::vector<Change>& out);
  void cast_vote(const Tick& t, State state, bool unusual);
  // Closes the minutes that can no longer change.
  void close_minutes(const Tick& t, std::vector<Change>& out);
  std::string new_id(std::int64_t now);
  bool meeting_covers(std::int64_t minute_ms) const;

  const Clock* clock_;
  IdSource* ids_;

  Settings settings_;
  std::optional<Session> session_;
  std::optional<Break> break_;
  std::optional<Request> meeting_;  // the open logged meeting
  std::optional<ProjectSpan> span_;
  std::vector<TimeRange> meetings_;  // the session's closed meetings
  HumanJudge human_;  // with its motion judge
  Presence presence_;
  CallDetector calls_;  // keeps its own timers across breaks and sessions
  UnusualWatch unusual_;
  MinuteBuilder minutes_;
  // The recorded minutes of the session's latest pause, by minute start.
  std::map<std::int64_t, PauseSeen> pauses_;
  std::optional<std::int64_t> last_now_;
  std::optional<std::int64_t> last_judged_;
  std::int64_t last_input_ = 0;
  std::int64_t last_uncounted_ = 0;
  std::optional<platform::Foreground> last_foreground_;
  std::optional<std::int64_t> away_since_;
  std::optional<Away> away_question_;
  bool held_back_ = false;
  std::optional<State> current_state_;
};

}  // namespace tracker_core
