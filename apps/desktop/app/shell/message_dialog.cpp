#include "apps/desktop/app/shell/message_dialog.h"

#include <gtk/gtk.h>

#include <string>

namespace quorvane_lib::shell {

void show_message_dialog(std::string_view title, std::string_view text) {
  const std::string message(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace quorvane_lib::shell
