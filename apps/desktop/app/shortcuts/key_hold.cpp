#include "apps/desktop/app/shortcuts/key_hold.h"

namespace quorvane_lib::shortcuts {

bool KeyHold::press(std::uint8_t key, std::uint16_t modifiers, std::uint32_t time) {
  if (held_ && held_->key == key && held_->modifiers == modifiers) {
    // Unsigned: the server's clock wraps, and the difference with it.
    const bool still = !held_->up_since || time - *held_->up_since < LET_UP_MS;
    held_->up_since.reset();
    if (still) return false;
  }
  held_ = Held{key, modifiers, std::nullopt};
  return true;
}

void KeyHold::release(std::uint8_t key, std::uint16_t sets, std::uint32_t time) {
  if (!held_) return;
  if (key == held_->key) {
    if (!held_->up_since) held_->up_since = time;
  } else if ((sets & held_->modifiers) != 0) {
    held_.reset();
  }
}

}  // namespace quorvane_lib::shortcuts
