#include "apps/desktop/app/shell/activation.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quorvane_lib::shell::activation {

// Every window of the toolkit's on X hears its own property changes, which
// is how the server's time is read.
std::uint32_t server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_get_server_time(window);
}

std::uint32_t tell(GtkWidget* window, const UserAct& act) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    if (act.x_time != 0) gdk_x11_window_set_user_time(gdk, act.x_time);
    return act.x_time;
  }
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!act.activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, act.activation_token.c_str());
  }
  return 0;
}

}  // namespace quorvane_lib::shell::activation
