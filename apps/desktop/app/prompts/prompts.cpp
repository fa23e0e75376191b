#include "apps/desktop/app/prompts/prompts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/store/meta.h"
#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/try.h"

namespace quorvane_lib::prompts {
namespace {

using base::lock;
using tracker_core::Prompt;
namespace log = tracker_core::log;

constexpr std::string_view LOG_TARGET = "quorvane_lib::prompts";
constexpr std::int64_t MINUTE_MS = 60'000;
// "later" postpones the day's reminders (start of work, lunch, end of day).
constexpr std::array<std::uint32_t, 3> SNOOZE_MINUTES = {15, 15, 30};

tracker_core::Phase phase_of(const tracker_core::Engine& engine) {
  if (!engine.session()) return tracker_core::Phase::NotWorking;
  if (engine.open_break()) return tracker_core::Phase::OnBreak;
  if (engine.meeting()) return tracker_core::Phase::InMeeting;
  return tracker_core::Phase::Working;
}

// What a choice does beside recording the answer.
enum class Then { Nothing, Snooze, StartWork, Lunch, EndWork, BackToWork, MoreBreak, EndMeeting, MoreMeeting };

std::optional<Then> meaning(Prompt prompt, std::string_view choice) {
  if (choice == "later" && static_cast<std::size_t>(prompt) < SNOOZE_MINUTES.size()) return Then::Snooze;
  switch (prompt) {
    case Prompt::StartWork:
      if (choice == "start") return Then::StartWork;
      break;
    case Prompt::Lunch:
      if (choice == "take") return Then::Lunch;
      if (choice == "skip") return Then::Nothing;
      break;
    case Prompt::EndOfDay:
      if (choice == "end") return Then::EndWork;
      if (choice == "skip") return Then::Nothing;
      break;
    case Prompt::BreakEnding:
      if (choice == "ok") return Then::Nothing;
      if (choice == "back") return Then::BackToWork;
      break;
    case Prompt::BreakOver:
      if (choice == "back") return Then::BackToWork;
      if (choice == "more") return Then::MoreBreak;
      break;
    case Prompt::BackFromBreak:
      if (choice == "stay") return Then::Nothing;
      if (choice == "back") return Then::BackToWork;
      break;
    case Prompt::MeetingOver:
      if (choice == "back") return Then::EndMeeting;
      if (choice == "more") return Then::MoreMeeting;
      break;
  }
  return std::nullopt;
}

actions::Result carry_out(ShellPort& shell, state::AppState& app, Then then) {
  switch (then) {
    case Then::Nothing:
    case Then::Snooze: return {};
    case Then::StartWork: {
      auto project = app.last_project();
      if (!project && app.project_required()) {
        shell.show();
        return {};
      }
      return actions::start_work(shell, app, std::move(project), std::nullopt);
    }
    case Then::Lunch: {
      const std::int64_t free = app.free_break_left_ms();
      if (free < MINUTE_MS) return std::unexpected(actions::break_used_up(app));
      const auto minutes = static_cast<std::uint32_t>(std::min<std::int64_t>(free / MINUTE_MS, UINT32_MAX));
      return actions::take_break(shell, app, minutes, actions::Lunch::Yes);
    }
    case Then::EndWork: actions::end_work(shell, app); return {};
    case Then::BackToWork: actions::back_to_work(shell, app); return {};
    case Then::MoreBreak: give_more_time(app, Running::Break, MORE_BREAK_MINUTES); return {};
    case Then::EndMeeting: actions::end_meeting(shell, app); return {};
    case Then::MoreMeeting: give_more_time(app, Running::Meeting, MORE_MEETING_MINUTES); return {};
  }
  return {};
}

}  // namespace

void check(ShellPort& shell, state::AppState& app) {
  const std::int64_t now = app.now_ms();
  tracker_core::Moment moment;
  moment.now = now;
  moment.phase = phase_of(*lock(app.engine));
  if (auto plan = state::break_plan(app)) moment.break_ends = plan->ends_ms;
  if (auto plan = state::meeting_plan(app)) moment.meeting_ends = plan->ends_ms;

  // The day's start under the engine lock, then the breaks under the store
  // lock: the store is never held while the engine is taken.
  const std::int64_t day_start = lock(app.engine)->settings().schedule.day_start_ms(now);
  if (auto breaks = lock(app.store)->breaks_since(day_start); breaks && !breaks->empty()) {
    moment.last_break_start =
        std::max_element(breaks->begin(), breaks->end(), [](const auto& a, const auto& b) {
          return a.started_ms < b.started_ms;
        })->started_ms;
  }
  tracker_core::Schedule schedule;
  {
    auto engine = lock(app.engine);
    if (engine->open_break()) moment.open_break_start = engine->open_break()->started_ms;
    moment.came_back = app.plans.came_back.exchange(false);
    schedule = engine->settings().schedule;
  }

  const tracker_core::Prompter::Due due = lock(app.plans.prompter)->check(schedule, moment);
  keep_answers(app);

  bool changed = false;
  {
    auto shown = lock(app.plans.current_prompt);
    changed = *shown != due.prompt;
    *shown = due.prompt;
  }
  bool ask = false;
  {
    auto account = lock(app.account);
    ask = *account && due.is_new && !(*account)->needs_consent;
  }
  if (changed) {
    actions::publish(shell, app);
    if (!due.prompt) shell.stop_asking_attention();
  }
  if (ask) {
    shell.show_quietly();
    shell.ask_attention();
  }
}

actions::Result answer(ShellPort& shell, state::AppState& app, Prompt prompt, std::string_view choice) {
  const std::int64_t now = app.now_ms();
  const std::optional<state::Timed> plan = state::break_plan(app);
  const auto then = meaning(prompt, choice);
  if (!then) return std::unexpected(std::string(DOES_NOT_FIT));
  TRY(carry_out(shell, app, *then));

  const std::optional<std::uint32_t> snooze =
      *then == Then::Snooze ? std::optional(SNOOZE_MINUTES[static_cast<std::size_t>(prompt)]) : std::nullopt;
  const std::optional<std::int64_t> break_ends = plan ? std::optional(plan->ends_ms) : std::nullopt;
  lock(app.plans.prompter)->answer(prompt, now, break_ends, snooze);
  keep_answers(app);
  check(shell, app);
  actions::publish(shell, app);
  return {};
}

void give_more_time(state::AppState& app, Running which, std::uint32_t minutes) {
  const bool meeting = which == Running::Meeting;
  std::optional<state::Timed> plan = meeting ? state::meeting_plan(app) : state::break_plan(app);
  if (!plan) return;
  using tracker_core::checked::sat_add;
  using tracker_core::checked::sat_mul;
  plan->ends_ms = sat_add(app.now_ms(), sat_mul<std::int64_t>(minutes, MINUTE_MS));
  (meeting ? app.plans.meeting_plan : app.plans.break_plan).set(plan);
  state::save(app, meeting ? store::meta_key::meeting_plan : store::meta_key::break_plan, plan);
}

void keep_answers(state::AppState& app) {
  const std::string text = store::detail::meta_json(*lock(app.plans.prompter));
  auto saved = lock(app.plans.saved_prompter);
  if (text == *saved) return;
  store::Done written;
  {
    auto store = lock(app.store);
    const tracker_core::Prompter now_held = *lock(app.plans.prompter);
    written = store->set_meta(store::meta_key::prompter, now_held);
  }
  if (!written) {
    log::error(LOG_TARGET, "Couldn't keep the reminders' answers: " + written.error().text());
    return;
  }
  *saved = text;
}

void forget_answers(state::AppState& app) {
  app.plans.prompter.set(tracker_core::Prompter{});
  {
    auto store = lock(app.store);
    if (auto ok = store->delete_meta(store::meta_key::prompter); !ok)
      log::error(LOG_TARGET, "Couldn't save " + std::string(store::meta_key::prompter) + ": " + ok.error().text());
  }
  app.plans.saved_prompter.set(std::string{});
}

}  // namespace quorvane_lib::prompts
