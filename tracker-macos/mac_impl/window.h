#pragma once
// The shell's windows shown and hidden without taking the focus, and the
// keyboard handed back to the program that had it.

#include <optional>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl::window {

// Nothing for a null window. Main thread.
void hide_window(MacSystem& system, NativeWindow window);
// To the front without activating the application; nothing for a null
// window. Main thread.
void bring_forward_quietly(MacSystem& system, NativeWindow window);
// The program in front.
std::optional<Pid> front_app(MacSystem& system);
// The program becomes active again; nothing when it no longer runs.
void activate_app(MacSystem& system, Pid pid);

}  // namespace tracker_macos::mac_impl::window
