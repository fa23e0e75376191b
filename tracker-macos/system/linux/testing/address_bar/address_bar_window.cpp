// A window for the accessibility tests: a button and a text entry holding
// an address, the entry named or identified as a browser's address field
// would be. The button has the keyboard unless --focus-entry is given. Once
// the window is the active one and the widget meant to have the keyboard
// has it, "ready" is written to standard output.
//
//   address_bar_window [--id ID] [--label NAME] [--focus-entry] TEXT

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* focused_widget = nullptr;

// The window's activation and the widget's focus come in either order.
void on_change(GObject*, GParamSpec*, gpointer window) {
  static bool said = false;
  if (said || !gtk_window_is_active(GTK_WINDOW(window)) || !gtk_widget_has_focus(focused_widget)) return;
  said = true;
  std::puts("ready");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string id;
  std::string name;
  std::string text;
  bool focus_entry = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--id" && i + 1 < argc) {
      id = argv[++i];
    } else if (arg == "--label" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--focus-entry") {
      focus_entry = true;
    } else {
      text = arg;
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Address");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* button = gtk_button_new_with_label("Back");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_container_add(GTK_CONTAINER(box), button);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(window), box);

  AtkObject* accessible = gtk_widget_get_accessible(entry);
  if (!id.empty()) atk_object_set_accessible_id(accessible, id.c_str());
  if (!name.empty()) atk_object_set_name(accessible, name.c_str());

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  focused_widget = focus_entry ? entry : button;
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_change), window);
  g_signal_connect(focused_widget, "notify::has-focus", G_CALLBACK(on_change), window);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(focused_widget);
  gtk_main();
  return 0;
}
