#pragma once
// The break and meeting requests the approver has just answered, kept until
// the person has seen each. The window shows a decline at once but an
// approval only during work (its "Take a Break" needs work to break from),
// so a decline that comes after an approval, during a break, must not push
// the approval out: both wait, the decline shown first.

#include <optional>
#include <string_view>
#include <vector>

#include "apps/desktop/app/store/store.h"

namespace quorvane_lib::state {

class Answered {
 public:
  // A new answer; a later answer to the same request replaces its earlier one.
  void add(store::RequestView request);
  // What the window shows: the newest answer that is no approval, else the
  // newest approval; none when nothing waits.
  std::optional<store::RequestView> shown() const;
  // The person put away what was shown.
  void dismiss_shown();
  // The request's answer is done with (its break was taken).
  void forget(std::string_view request_id);

  friend bool operator==(const Answered&, const Answered&) = default;

 private:
  std::vector<store::RequestView> waiting_;  // oldest first
};

}  // namespace quorvane_lib::state
