#pragma once
// The operations through which every part of the program shows, hides,
// minimises or flags the main window. Each may be called from any thread,
// never fails and does nothing when there is no main window; the shell
// carries the requests out on the main thread, in order.

#include <atomic>

#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::window {

// Unminimises, shows and focuses the main window.
void show(ShellPort& shell);
// Brings it to the front, un-minimised, without activating the program or
// taking the keyboard focus, then shows it.
void show_quietly(ShellPort& shell);
void hide(ShellPort& shell);
// Hides the window the person is looking at; otherwise shows it.
void toggle(ShellPort& shell);
void minimize(ShellPort& shell);
// Asks for the person's attention unless the window is focused.
void ask_attention(ShellPort& shell);
void stop_asking_attention(ShellPort& shell);

// The page has drawn its first view: shows the window the first time only,
// as `shown` (the program's one flag, never reset) tells.
void ready(ShellPort& shell, std::atomic<bool>& shown);

}  // namespace quorvane_lib::window
