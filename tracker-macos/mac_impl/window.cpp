#include "tracker-macos/mac_impl/window.h"

#include "tracker-macos/mac_impl/front.h"

namespace tracker_macos::mac_impl::window {

void hide_window(MacSystem& system, NativeWindow window) {
  if (window != nullptr) system.hide_window(window);
}

void bring_forward_quietly(MacSystem& system, NativeWindow window) {
  if (window != nullptr) system.raise_window_quietly(window);
}

std::optional<Pid> front_app(MacSystem& system) { return front_pid(system); }

void activate_app(MacSystem& system, Pid pid) { system.activate_app(pid); }

}  // namespace tracker_macos::mac_impl::window
