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

}  // namespace quorvane_lib::shell
