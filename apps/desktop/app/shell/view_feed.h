#pragma once
// What the program sends a window's page while the window is out of view
// (hidden or minimised): no status. Each status (one every tracking cycle
// while work runs) wakes the page's process to redraw what no one sees. A
// window that missed one is owed a fresh status when it comes back into
// view; the last one held back would be stale, and its time would set the
// page's clocks back by as long as the window was away.

#include <string_view>

namespace quorvane_lib::shell {

class ViewFeed {
 public:
  // Whether the event goes to the page now; a status held back is noted.
  bool passes(std::string_view event);
  // The window came into view or went out of it. True when it came into
  // view having missed a status: the caller sends a fresh one.
  [[nodiscard]] bool set_in_view(bool in_view);

 private:
  // A window is built hidden.
  bool in_view_ = false;
  bool missed_ = false;
};

}  // namespace quorvane_lib::shell
