#pragma once
// What the window manager is told of the person's act a window is shown
// for, through the toolkit's X and Wayland backends. Their headers stay in
// the .cpp file: X's macros (None, Window) clash with the program's names.
// Main thread only.

#include <cstdint>

#include "apps/desktop/app/shell_port.h"

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quorvane_lib::shell::activation {

// The X server's time now, read through the window (one round trip); 0
// when the window is on no X server.
std::uint32_t server_time(GdkWindow* window);

// Tells the window manager of the act before the window is shown: on X its
// time becomes the window's user time, by which a window manager judges a
// window it maps; on Wayland its token goes with the toolkit's next
// activation. The X time to present the window with; 0 for none.
std::uint32_t tell(GtkWidget* window, const UserAct& act);

}  // namespace quorvane_lib::shell::activation
