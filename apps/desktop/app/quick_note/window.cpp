#include "apps/desktop/app/quick_note/window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "apps/desktop/app/state/app_state.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::quick_note {
namespace {

namespace log = tracker_core::log;

constexpr std::string_view LOG_TARGET = "quorvane_lib::quick_note";
constexpr std::string_view NOTE = window_label::note;

class SystemThreads final : public Threads {
 public:
  void start(std::function<void()> body) override {
    if (!tracker_core::threads::start("note-window", std::move(body))) {
      log::error(LOG_TARGET, "failed to spawn thread");
      std::abort();
    }
  }
  void sleep(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
};

// Within the range of a position.
std::int32_t clamped(std::int64_t at) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(at, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Centred in the room, halves rounded toward zero.
std::int32_t centred(std::int32_t start, std::uint32_t room, std::uint32_t size) {
  return clamped(std::int64_t{start} + (std::int64_t{room} - std::int64_t{size}) / 2);
}

std::int64_t end_of(std::int32_t start, std::uint32_t size) { return std::int64_t{start} + size; }

// Whether two areas share a pixel.
bool overlap(const DisplayArea& a, const DisplayArea& b) {
  return a.position.x < end_of(b.position.x, b.size.width) && b.position.x < end_of(a.position.x, a.size.width) &&
         a.position.y < end_of(b.position.y, b.size.height) && b.position.y < end_of(a.position.y, a.size.height);
}

// Marks a (re)build as under way; the caller holds the lock.
void start_building(Asked& a) {
  a.shown = false;
  a.making = true;
  a.answered = false;
}

}  // namespace

PhysicalPosition note_position(const DisplayArea& display, PhysicalSize note, std::optional<DisplayArea> main) {
  const PhysicalPosition centre{centred(display.position.x, display.size.width, note.width),
                                centred(display.position.y, display.size.height, note.height)};
  if (!main || !overlap({centre, note}, *main)) return centre;
  // Level with the main window's middle, kept on the display.
  const std::int64_t top = std::max<std::int64_t>(
      display.position.y, std::min(std::int64_t{centred(main->position.y, main->size.height, note.height)},
                                   end_of(display.position.y, display.size.height) - note.height));
  const std::int64_t right = end_of(main->position.x, main->size.width) + NOTE_GAP;
  const std::int64_t left = std::int64_t{main->position.x} - NOTE_GAP - note.width;
  std::int64_t x = 0;
  if (right + note.width <= end_of(display.position.x, display.size.width)) {
    x = right;
  } else if (left >= display.position.x) {
    x = left;
  } else {
    return centre;  // no room beside it
  }
  return {clamped(x), clamped(top)};
}

WindowSpec note_window_spec() {
  return WindowSpec{
      .label = std::string(NOTE),
      .url = std::string(NOTE_URL),
      .title = "Quick note",
      .width = 380,
      .height = 400,
      .resizable = false,
      .minimizable = false,
      .maximizable = false,
      .decorations = false,
      .always_on_top = true,
      .visible = false,
      .on_all_workspaces = true,
      .shadow = true,
      .centred = true,
      .background_throttling = false,
  };
}

Threads& system_threads() {
  static SystemThreads threads;
  return threads;
}

Asked NoteWindow::asked() {
  std::lock_guard lock(asked_mutex_);
  return asked_;
}

void NoteWindow::make_ahead(ShellPort& shell, std::shared_ptr<state::AppState> app, BuildDelay delay) {
  threads_.start([this, &shell, app = std::move(app), delay] {
    if (delay == BuildDelay::AfterStart) threads_.sleep(START_DELAY);
    if (!app || !base::lock(app->account)->has_value()) return;
    const bool exists = shell.has_window(NOTE);
    {
      std::lock_guard lock(asked_mutex_);
      if (exists || asked_.making) return;
      start_building(asked_);
    }
    make_window(shell);
  });
}

void NoteWindow::make_window(ShellPort& shell) {
  const auto built = shell.build_window(note_window_spec());
  bool asked = false;
  {
    std::lock_guard lock(asked_mutex_);
    asked_.making = false;
    asked = asked_.asked;
  }
  if (built) return;
  log::warn(LOG_TARGET, "Couldn't make the note window: " + built.error());
  if (asked) shell.report(OPEN_FAILED);
}

void NoteWindow::open(ShellPort& shell) {
  if (const auto front = shell.front_app(); front && *front != ::getpid()) {
    std::lock_guard lock(before_mutex_);
    before_ = *front;
  }

  enum class Step { Forward, AskPage, Wait, Build } step;
  std::uint64_t generation = 0;
  const bool exists = shell.has_window(NOTE);
  {
    std::lock_guard lock(asked_mutex_);
    asked_.asked = true;
    if (exists && asked_.shown) {
      step = Step::Forward;
    } else if (exists) {
      generation = ++asked_.open_generation;
      step = Step::AskPage;
    } else if (asked_.making) {
      // The window under construction shows itself once its page is ready.
      step = Step::Wait;
    } else {
      start_building(asked_);
      step = Step::Build;
    }
  }

  switch (step) {
    case Step::Forward:
      shell.unminimize_window(NOTE);
      shell.show_window(NOTE);
      shell.focus_window(NOTE);
      break;
    case Step::AskPage:
      shell.emit_to(NOTE, "open-note", "null");
      threads_.start([this, &shell, generation] { watch(shell, generation); });
      break;
    case Step::Wait: break;
    case Step::Build: threads_.start([this, &shell] { make_window(shell); }); break;
  }
}

void NoteWindow::watch(ShellPort& shell, std::uint64_t generation) {
  threads_.sleep(ANSWER_WAIT);
  {
    std::lock_guard lock(asked_mutex_);
    // A later opening, an acknowledgement, or a page that never answered
    // (still loading rather than gone silent) leaves the window alone.
    if (!asked_.asked || asked_.open_generation != generation || asked_.acknowledged_generation >= generation ||
        !asked_.answered)
      return;
    start_building(asked_);
  }
  log::warn(LOG_TARGET, "The note window didn't answer: making it again");
  if (shell.has_window(NOTE)) {
    shell.destroy_window(NOTE);
    for (int i = 0; i < GONE_CHECKS && shell.has_window(NOTE); ++i) threads_.sleep(GONE_CHECK_GAP);
  }
  make_window(shell);
}

bool NoteWindow::ready(ShellPort& shell) {
  bool was_shown = false;
  bool asked = false;
  {
    std::lock_guard lock(asked_mutex_);
    was_shown = asked_.shown;
    asked_.answered = true;
    asked_.acknowledged_generation = asked_.open_generation;
    asked_.shown = asked_.asked;
    asked = asked_.asked;
  }
  // A window built ahead stays hidden until someone asks for the note.
  if (!asked || !shell.has_window(NOTE)) return false;
  if (!was_shown) {
    const auto display = shell.primary_display();
    const auto size = shell.window_outer_size(NOTE);
    if (display && size) {
      shell.set_window_position(NOTE, note_position(*display, *size, shell.shown_window_area(window_label::main)));
    } else {
      shell.centre_window(NOTE);
    }
  }
  shell.show_window(NOTE);
  shell.focus_window(NOTE);
  return true;
}

void NoteWindow::close(ShellPort& shell) {
  {
    std::lock_guard lock(asked_mutex_);
    asked_.asked = false;
    asked_.shown = false;
  }
  if (!shell.has_window(NOTE)) return;
  shell.hide_window(NOTE);
  std::optional<ProcessId> before;
  {
    std::lock_guard lock(before_mutex_);
    before = std::exchange(before_, std::nullopt);
  }
  if (before) threads_.start([&shell, pid = *before] { shell.activate_app(pid); });
}

void NoteWindow::forget(ShellPort& shell) {
  {
    std::lock_guard lock(asked_mutex_);
    asked_.asked = false;
    asked_.shown = false;
  }
  shell.emit_to(NOTE, "drop-note", "null");
  if (shell.has_window(NOTE)) shell.hide_window(NOTE);
}

bool NoteWindow::in_front(ShellPort& shell) { return shell.window_focused(NOTE); }

}  // namespace quorvane_lib::quick_note
