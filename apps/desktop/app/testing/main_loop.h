#pragma once
// Waiting in tests on this thread's GLib main loop: it runs while the test
// waits, so that what it dispatches (X events, bus messages, timers) can
// bring about what the test waits for.

#include <glib.h>

#include <chrono>
#include <functional>

#include "tracker-core/testing/poll.h"

namespace quorvane_lib::testing {

// Runs the main loop until the condition holds; whether it held within the
// time.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(30)) {
  // Wakes the loop now and then, so a condition that no event announces is
  // still seen, and the time is looked at.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held =
      tracker_core::testing::poll_until(done, within, [](auto) { g_main_context_iteration(nullptr, TRUE); });
  g_source_remove(tick);
  return held;
}

// Runs whatever the main loop has waiting.
inline void drain() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace quorvane_lib::testing
