#include "apps/desktop/app/state/full_answer.h"

#include <sodium.h>

#include "apps/desktop/app/api/api.h"
#include "tracker-core/checked.h"

namespace quorvane_lib::state {

FullAnswer::FullAnswer(const tracker_core::Clock& clock) : clock_(clock) {}

FullAnswer::FullAnswer() : FullAnswer(api::SystemNowClock::instance()) {}

bool FullAnswer::take() {
  if (asked_.exchange(false)) return true;
  std::lock_guard lock(last_full_mutex_);
  if (!last_full_ms_) return true;
  const std::int64_t now = clock_.wall_ms();
  // A full answer stamped in the future counts as long ago: the clock moved.
  return *last_full_ms_ > now || tracker_core::checked::sat_sub(now, *last_full_ms_) >= LAPSE_MS;
}

bool FullAnswer::ask_on_focus() {
  std::lock_guard lock(last_full_mutex_);
  if (last_full_ms_) {
    const std::int64_t age = tracker_core::checked::sat_sub(clock_.wall_ms(), *last_full_ms_);
    if (age >= 0 && age < FOCUS_MS) return false;
  }
  asked_.store(true);
  return true;
}

bool FullAnswer::ask_if_changed(const std::optional<std::string>& setup) {
  std::lock_guard lock(setup_mutex_);
  if (!setup_ || !setup || *setup == *setup_) return false;
  asked_.store(true);
  return true;
}

void FullAnswer::came_with(const std::optional<std::string>& setup) {
  {
    std::lock_guard lock(last_full_mutex_);
    last_full_ms_ = clock_.wall_ms();
  }
  std::lock_guard lock(setup_mutex_);
  setup_ = setup;
}

FullAnswer::Digest FullAnswer::digest(std::string_view device_token) {
  Digest out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(device_token.data()),
                     device_token.size(), nullptr, 0);
  return out;
}

bool FullAnswer::first_for(std::string_view device_token) {
  const Digest d = digest(device_token);
  std::lock_guard lock(device_mutex_);
  return answered_device_ != d;
}

void FullAnswer::answered(std::string_view device_token) {
  const Digest d = digest(device_token);
  std::lock_guard lock(device_mutex_);
  answered_device_ = d;
}

}  // namespace quorvane_lib::state
