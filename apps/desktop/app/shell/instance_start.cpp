#include "apps/desktop/app/shell/instance_start.h"

#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "tracker-core/log.h"

namespace quorvane_lib::shell {

namespace {

namespace fs = std::filesystem;
namespace self_update = updates::self_update;
using Answer = SingleInstance::Answer;

constexpr std::string_view LOG_TARGET = "quorvane_lib::startup";

}  // namespace

std::variant<int, std::expected<SingleInstance, std::string>> take_turn(const StartTurn& turn) {
  const auto until = std::chrono::steady_clock::now() + turn.patience;
  const auto patient = [&] { return std::chrono::steady_clock::now() < until; };
  // A version on trial tries nothing itself: it is the trial.
  const bool on_trial = self_update::on_trial();
  // One trial per start: whatever it came to, this start then takes its turn.
  bool tried = on_trial || !turn.program;
  // Each reason to wait is logged once.
  std::set<std::string_view> logged;
  const auto wait = [&](std::string_view why) {
    if (logged.insert(why).second) tracker_core::log::info(LOG_TARGET, std::string(why));
    std::this_thread::sleep_for(turn.gap);
  };
  // An instance still coming up isn't asked until it is up (it may not
  // take requests yet): for at most coming_up_wait, from when this start
  // first found one coming up.
  std::optional<std::chrono::steady_clock::time_point> coming_up_until;
  const auto still_coming_up = [&](const SingleInstance& instance) {
    if (!instance.coming_up()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!coming_up_until) coming_up_until = now + turn.coming_up_wait;
    return now < *coming_up_until;
  };
  constexpr std::string_view COMING_UP = "The running Quorvane is still starting: this one waits for it to be up";

  for (;;) {
    auto instance = SingleInstance::claim(turn.instance_folder, turn.short_root);
    if (!instance) {
      tracker_core::log::warn(LOG_TARGET, "Couldn't check for a running Quorvane: " + instance.error());
      return instance;
    }
    if (instance->role() == SingleInstance::Role::Second) {
      if (still_coming_up(*instance)) {
        wait(COMING_UP);
        continue;
      }
      const auto asked = instance->ask_to_show(turn.answer_wait);
      if (asked && *asked == Answer::Shown) {
        // A version on trial that finds one running was never tried.
        self_update::mark_not_tried();
        return 0;
      }
      if (asked && *asked == Answer::Gone) continue;
      const bool quitting = asked && *asked == Answer::Quitting;
      // While a new version is tried, whoever holds the guard may not
      // answer yet: the one that tries it, or the version still starting.
      const bool trial = on_trial || (turn.program && self_update::trial_under_way(*turn.program));
      if ((quitting || trial) && patient()) {
        wait(quitting ? "The running Quorvane is quitting: this one starts once it has ended"
                      : "A new version of Quorvane is being tried: this one waits for it");
        continue;
      }
      // Another one took the guard while this one asked, and is coming up.
      if (!asked && still_coming_up(*instance)) {
        wait(COMING_UP);
        continue;
      }
      const std::string why = asked ? std::string("it is still quitting") : asked.error();
      tracker_core::log::error(LOG_TARGET, "Couldn't reach the running Quorvane: " + why);
      if (turn.tell) turn.tell(NOT_ANSWERING);
      return 1;
    }
    if (tried || !fs::exists(self_update::waiting_of(*turn.program))) return instance;

    // The new version takes the guard itself: this one lets go of it.
    { const SingleInstance released = std::move(*instance); }
    const self_update::Tried result = self_update::run_new_version(*turn.program, turn.trial_waits);
    switch (result.how) {
      case self_update::Tried::How::Ran:
        return result.code;
      case self_update::Tried::How::UnderWay:
        // Past the wait this start runs as the program, untried.
        if (patient()) {
          wait("A new version of Quorvane is being tried: this one waits for it");
        } else {
          tried = true;
        }
        break;
      case self_update::Tried::How::Failed:
        tried = true;
        if (turn.after_failed_trial) turn.after_failed_trial();
        break;
      case self_update::Tried::How::Nothing:
      case self_update::Tried::How::NotTried:
        tried = true;
        break;
    }
  }
}

}  // namespace quorvane_lib::shell
