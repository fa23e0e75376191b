#include "apps/desktop/app/window/window.h"

namespace quorvane_lib::window {

void show(ShellPort& shell) { shell.show(); }

void show_quietly(ShellPort& shell) { shell.show_quietly(); }

void hide(ShellPort& shell) { shell.hide(); }

void toggle(ShellPort& shell) {
  const auto state = shell.main_window_state();
  if (!state) return;
  // Only a window the person is looking at goes away: one that is hidden,
  // minimised or behind another program's window comes forward instead. A
  // question the shell cannot answer leans towards showing.
  const bool in_view =
      state->visible.value_or(false) && !state->minimized.value_or(false) && state->focused.value_or(false);
  if (in_view) {
    shell.hide();
  } else {
    shell.show();
  }
}

void minimize(ShellPort& shell) { shell.minimize(); }

void ask_attention(ShellPort& shell) {
  const auto state = shell.main_window_state();
  if (!state || state->focused.value_or(false)) return;
  shell.ask_attention();
}

void stop_asking_attention(ShellPort& shell) { shell.stop_asking_attention(); }

void ready(ShellPort& shell, std::atomic<bool>& shown) {
  if (!shown.exchange(true)) shell.show();
}

}  // namespace quorvane_lib::window
