#include "apps/desktop/app/shortcuts/shortcuts.h"

#include <algorithm>
#include <array>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/window/window.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"

namespace quorvane_lib::shortcuts {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::shortcuts";
constexpr std::array WORK_KEYS = {Key::S, Key::B, Key::M, Key::W};

enum class Mode { NotWorking, Working, OnBreak, InMeeting };

Mode mode_of(state::AppState& app) {
  auto engine = base::lock(app.engine);
  if (!engine->session()) return Mode::NotWorking;
  if (engine->open_break()) return Mode::OnBreak;
  if (engine->meeting()) return Mode::InMeeting;
  return Mode::Working;
}

void open_page(ShellPort& shell, std::string_view page) {
  window::show(shell);
  shell.emit("open-page", tracker_core::json::write(tracker_core::json::Out(std::string(page))));
}

void report_if_refused(ShellPort& shell, const actions::Result& result) {
  if (!result) shell.report(result.error());
}

}  // namespace

std::string text(Key key) {
  static constexpr char LETTERS[] = {'S', 'B', 'M', 'W', 'N'};
  return std::string("Ctrl+Alt+") + LETTERS[static_cast<int>(key)];
}

std::string_view description(Key key) {
  switch (key) {
    case Key::S: return "Start Work / End Work";
    case Key::B: return "Take a Break / Back to Work";
    case Key::M: return "Start Meeting";
    case Key::W: return "Show or hide Quorvane's window";
    case Key::N: return "Write a quick note";
  }
  return "";
}

std::optional<Key> key_of(std::string_view accelerator) {
  for (Key key : {Key::S, Key::B, Key::M, Key::W, Key::N}) {
    if (text(key) == accelerator) return key;
  }
  return std::nullopt;
}

std::expected<void, std::string> apply(ShellPort& shell, quick_note::NoteWindow& note,
                                       const std::weak_ptr<state::AppState>& app, Switch on) {
  std::string failed;
  bool no_global_keys = false;
  for (Key key : WORK_KEYS) {
    const std::string name = text(key);
    const bool registered = shell.hot_key_registered(name);
    std::expected<void, std::string> done;
    if (on == Switch::On && !registered) {
      done = shell.register_hot_key(name, [&shell, &note, app, key] {
        auto held = app.lock();
        pressed(shell, note, held.get(), key);
      });
    } else if (on == Switch::Off && registered) {
      done = shell.unregister_hot_key(name);
    }
    if (!done && done.error() == NO_GLOBAL_KEYS) no_global_keys = true;
    if (!done) failed += (failed.empty() ? "" : " and ") + name;
  }
  // No other app holds them: the desktop keeps them all.
  if (no_global_keys) return std::unexpected(std::string(NO_GLOBAL_KEYS));
  if (!failed.empty()) return std::unexpected("Another app already uses " + failed + ".");
  return {};
}

void keep(state::AppState& app, Switch on) {
  app.plans.shortcuts.store(on == Switch::On);
  state::save(app, store::meta_key::shortcuts, on == Switch::On);
}

void refused(ShellPort& shell, quick_note::NoteWindow& note, state::AppState& app,
             const std::vector<std::string>& accelerators, std::string_view why) {
  const auto lost = [&](Key key) { return std::ranges::find(accelerators, text(key)) != accelerators.end(); };
  if (std::ranges::any_of(WORK_KEYS, lost)) {
    (void)apply(shell, note, {}, Switch::Off);
    keep(app, Switch::Off);
  }
  if (lost(Key::N)) (void)quick_note::set_key(shell, note, app, false);
  actions::publish(shell, app);
  std::string names;
  for (const std::string& key : accelerators) names += (names.empty() ? "" : " and ") + key;
  shell.report("Your desktop didn't give Quorvane " + names + " (" + std::string(why) +
               "), so its switch is off now. Switch it on again to ask once more.");
}

void moved(ShellPort& shell, state::AppState& app) {
  app.hot_key_reach.store(shell.hot_key_reach());
  actions::publish(shell, app);
}

void restore(ShellPort& shell, quick_note::NoteWindow& note, const std::shared_ptr<state::AppState>& app) {
  if (app->plans.shortcuts.load()) {
    if (auto done = apply(shell, note, app, Switch::On); !done) tracker_core::log::warn(LOG_TARGET, done.error());
  }
  if (quick_note::key_on(*app)) {
    if (auto done = quick_note::apply_note_key(shell, note, quick_note::KeySwitch::On); !done) {
      tracker_core::log::warn(LOG_TARGET, done.error());
    }
  }
}

void pressed(ShellPort& shell, quick_note::NoteWindow& note, state::AppState* app, Key key) {
  if (!app) return;
  const Mode mode = mode_of(*app);
  switch (key) {
    case Key::S:
      if (mode == Mode::NotWorking) {
        auto project = app->last_project();
        if (!project && app->project_required()) {
          window::show(shell);  // the page lets the person pick
        } else {
          report_if_refused(shell, actions::start_work(shell, *app, std::move(project), std::nullopt));
        }
      } else {
        actions::end_work(shell, *app);
      }
      return window::show_quietly(shell);
    case Key::B:
      if (mode == Mode::Working) {
        if (app->free_break_left_ms() > 0) {
          return report_if_refused(shell, actions::take_break(shell, *app, std::nullopt, actions::Lunch::No));
        }
        return open_page(shell, "break");
      }
      if (mode == Mode::OnBreak) return actions::back_to_work(shell, *app);
      if (mode == Mode::InMeeting) return actions::end_meeting(shell, *app);
      return;
    case Key::M:
      if (mode == Mode::Working) open_page(shell, "meeting");
      return;
    case Key::W: return window::toggle(shell);
    case Key::N: return note.open(shell);
  }
}

}  // namespace quorvane_lib::shortcuts
