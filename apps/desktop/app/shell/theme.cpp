#include "apps/desktop/app/shell/theme.h"

#include <gtk/gtk.h>

namespace quorvane_lib::shell {

namespace {
constexpr const char* PREFER_DARK = "gtk-application-prefer-dark-theme";
}

void prefer_dark_theme(bool dark) {
  // The reload takes some 30 ms of the main thread, and the page asks for
  // the theme as it starts, just before its first status.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean was_dark = FALSE;
  g_object_get(settings, PREFER_DARK, &was_dark, nullptr);
  if ((was_dark != FALSE) != dark) g_object_set(settings, PREFER_DARK, dark ? TRUE : FALSE, nullptr);
}

}  // namespace quorvane_lib::shell
