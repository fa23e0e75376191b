#pragma once
// The quick-note window "note". A new web view is slow to make, so the
// window is built hidden ahead of use, kept after the first use and only
// hidden on close; opening the note then shows a page that already runs.
// A hidden page can stop answering: an opening that a page which answered
// before does not acknowledge within 3 s makes the window again. Closing the
// note gives the keyboard back to the program that was in front before.
//
// Every decision several threads could take at once (start a build, rebuild
// a silent window) is taken and marked under one lock, so at most one build
// is under way. That lock is never held across a window call or a wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "apps/desktop/app/base/lock_order.h"
#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::quick_note {

inline constexpr std::string_view NOTE_URL = "index.html?window=note";
inline constexpr std::chrono::seconds START_DELAY{20};
inline constexpr std::chrono::seconds ANSWER_WAIT{3};
// How the rebuild waits for a destroyed window to be gone.
inline constexpr int GONE_CHECKS = 100;
inline constexpr std::chrono::milliseconds GONE_CHECK_GAP{20};
inline constexpr std::string_view OPEN_FAILED = "Couldn't open the note. Try again.";

// The note window as it is built.
WindowSpec note_window_spec();

// Between the note and the main window when it shows beside it.
inline constexpr std::int32_t NOTE_GAP = 16;

// Where the note window shows first for an asking, in physical pixels:
// centred on the display, unless there it would cover the main window
// (shown in that area), whose buttons are then out of reach under a window
// that stays on top; then beside the main window, on its right or else its
// left, level with its middle and on the display; centred again when
// neither side has room.
PhysicalPosition note_position(const DisplayArea& display, PhysicalSize note, std::optional<DisplayArea> main);

// Where the window's helpers run: each on a new thread of its own. Tests
// run them by hand and wait no time.
class Threads {
 public:
  virtual ~Threads() = default;
  // A thread that cannot be started stops the program.
  virtual void start(std::function<void()> body) = 0;
  virtual void sleep(std::chrono::milliseconds time) = 0;
};

// Detached system threads and real waits.
Threads& system_threads();

// What opening coordinates.
struct Asked {
  std::uint64_t open_generation = 0;          // openings sent to an existing page
  std::uint64_t acknowledged_generation = 0;  // the one the page last acknowledged
  bool asked = false;                         // the person asked and has not closed it since
  bool shown = false;                         // placed and shown for this asking
  bool making = false;                        // a build is under way
  bool answered = false;                      // this window's page has called ready

  friend bool operator==(const Asked&, const Asked&) = default;
};

enum class BuildDelay { AfterStart, None };

class NoteWindow {
 public:
  explicit NoteWindow(Threads& threads) : threads_(threads) {}
  NoteWindow(const NoteWindow&) = delete;
  NoteWindow& operator=(const NoteWindow&) = delete;

  // Builds the window hidden on a thread of its own, after START_DELAY for
  // AfterStart, when someone is signed in and no window exists or is being
  // built. A null app (none yet) builds nothing.
  void make_ahead(ShellPort& shell, std::shared_ptr<state::AppState> app, BuildDelay delay);
  // Shows the note: brings a shown window forward, asks a hidden one's page
  // to show itself, or builds the window. Never fails.
  void open(ShellPort& shell);
  // The page has loaded or answers "open-note"; shows and focuses the window
  // when the note was asked for, centred on the first showing. Answers
  // whether it was shown.
  bool ready(ShellPort& shell);
  // Hides the window and gives the keyboard back.
  void close(ShellPort& shell);
  // Someone signed out: the page drops its note and the window hides.
  void forget(ShellPort& shell);
  // The window exists and has the keyboard focus.
  bool in_front(ShellPort& shell);
  // Builds the window; the caller has marked the build as under way.
  void make_window(ShellPort& shell);

  // A copy of the coordination state, for tests.
  Asked asked();

 private:
  void watch(ShellPort& shell, std::uint64_t generation);

  Threads& threads_;
  // Never held together, and never across a window call or a wait.
  base::OrderedMutex asked_mutex_{base::Rank::Leaf};
  Asked asked_;
  base::OrderedMutex before_mutex_{base::Rank::Leaf};
  std::optional<ProcessId> before_;  // the program in front before the note opened
};

}  // namespace quorvane_lib::quick_note
