#pragma once
// What the program sends a window's page while the window is out of view
// (hidden or minimised): no status. Each status (one every tracking cycle
// while work runs) wakes the page's process to redraw what no one sees. A
// window that missed one is owed a fresh status when it comes back into
// view; the last one held back would be stale, and its time would set the
// page's clocks back by as long as the window was away.

#include <atomic>
#include <string_view>

namespace quorvane_lib::shell {

// One window's feed, kept on the main thread.
class ViewFeed {
 public:
  // Whether the event goes to the page now; a status held back is noted.
  bool passes(std::string_view event);
  // A status was held back before it reached the window.
  void missed() { missed_ = true; }
  // The window came into view or went out of it. True when it came into
  // view having missed a status: the caller sends a fresh one.
  [[nodiscard]] bool set_in_view(bool in_view);
  bool in_view() const { return in_view_; }

 private:
  // A window is built hidden.
  bool in_view_ = false;
  bool missed_ = false;
};

// Whether any window is in view, for every thread: while none is, a status
// is held back where it is sent instead of being posted to the main thread,
// which would wake only to drop it.
class ViewGate {
 public:
  // From any thread: whether the event is worth posting to the windows; a
  // status held back here is noted for them.
  bool worth_posting(std::string_view event);
  // On the main thread, as a window's feed changes: true when the window
  // came into view and a status was held back meanwhile, which every
  // window's feed then counts as missed.
  [[nodiscard]] bool moved(bool was_in_view, bool in_view);

 private:
  std::atomic<int> in_view_{0};
  std::atomic<bool> held_{false};
};

}  // namespace quorvane_lib::shell
