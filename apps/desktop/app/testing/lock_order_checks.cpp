// Every test of this program runs with the lock-order check on, whatever the
// build type, so a wrong nesting fails the run instead of deadlocking.

#include "apps/desktop/app/base/lock_order.h"

namespace {

const bool CHECKING = [] {
  quorvane_lib::base::lock_order::set_checking(true);
  return true;
}();

}  // namespace
