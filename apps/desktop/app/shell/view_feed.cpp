#include "apps/desktop/app/shell/view_feed.h"

#include <utility>

#include "apps/desktop/app/events/events.h"

namespace quorvane_lib::shell {

bool ViewFeed::passes(std::string_view event) {
  if (in_view_ || event != events::status) return true;
  missed_ = true;
  return false;
}

bool ViewFeed::set_in_view(bool in_view) {
  in_view_ = in_view;
  return in_view && std::exchange(missed_, false);
}

// The hold is noted before the second look: a window coming into view in
// between either sees the note or is posted the status.
bool ViewGate::worth_posting(std::string_view event) {
  if (event != events::status || in_view_.load() > 0) return true;
  held_.store(true);
  return in_view_.load() > 0;
}

bool ViewGate::moved(bool was_in_view, bool in_view) {
  if (was_in_view == in_view) return false;
  in_view_.fetch_add(in_view ? 1 : -1);
  return in_view && held_.exchange(false);
}

}  // namespace quorvane_lib::shell
