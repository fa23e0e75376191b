#include "apps/desktop/app/base/wake.h"

namespace quorvane_lib::base {
namespace {

// now + timeout must fit the steady clock; a longer wait is no different
// from waiting a year.
std::chrono::nanoseconds bounded(std::chrono::nanoseconds timeout) {
  constexpr std::chrono::nanoseconds YEAR = std::chrono::hours(24 * 366);
  return timeout < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
         : timeout > YEAR                            ? YEAR
                                                     : timeout;
}

}  // namespace

void Wake::set() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  condition_.notify_one();
}

bool Wake::wait(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  condition_.wait_for(lock, bounded(timeout), [&] { return woken_; });
  const bool was = woken_;
  woken_ = false;
  return was;
}

void Notify::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  condition_.notify_one();
}

void Notify::wait() {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

bool Notify::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!condition_.wait_for(lock, bounded(timeout), [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  const bool was = permit_;
  permit_ = false;
  return was;
}

}  // namespace quorvane_lib::base
