#pragma once
// The reminders put to the person during the working day: after every
// tracker cycle the rules (the engine's Prompter) say which one is due; it is
// shown, and the person's answer becomes a work action, a snooze or more
// time for the running break or meeting. The rules' memory of answers is
// written to the store only when it changed.

#include <cstdint>
#include <string_view>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/shell_port.h"
#include "tracker-core/schedule.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::prompts {

inline constexpr std::string_view DOES_NOT_FIT = "That answer doesn't fit this question.";
// More time for a break that ran over, and for a meeting.
inline constexpr std::uint32_t MORE_BREAK_MINUTES = 5;
inline constexpr std::uint32_t MORE_MEETING_MINUTES = 15;

// Runs the rules, shows a reminder that changed (publishing the status) and
// asks for attention to a newly due one.
void check(ShellPort& shell, state::AppState& app);
// Carries out the person's choice; a refusal of the action it runs is
// passed on and the answer is then not recorded.
actions::Result answer(ShellPort& shell, state::AppState& app, tracker_core::Prompt prompt, std::string_view choice);
// The open break's (or meeting's) plan ends minutes from now; nothing
// without a plan for it.
enum class Running { Break, Meeting };
void give_more_time(state::AppState& app, Running which, std::uint32_t minutes);
// Writes the rules' memory under "prompter" when it differs from what was
// written last.
void keep_answers(state::AppState& app);
// A new user signed in: the rules start afresh.
void forget_answers(state::AppState& app);

}  // namespace quorvane_lib::prompts
