#include "apps/desktop/app/shell/menu_bar.h"

#include <gtk/gtk.h>

#include <cmath>

namespace quorvane_lib::shell {

namespace {

// The height of the page's title bar, which the bar covers while it is
// shown.
constexpr int PAGE_TITLE_BAR_HEIGHT = 40;

// Shows the menu bar over the page and opens its first menu, as its
// keyboard shortcut would on a bar that is always shown.
void open_menu_bar(MenuBar& menu_bar) {
  GtkWidget* bar = menu_bar.bar;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(bar)));
  gdk_device_get_position(pointer, nullptr, &menu_bar.shown_under.first, &menu_bar.shown_under.second);
  gtk_widget_show(bar);
  // The bar gets its place now rather than at the next frame, so that the
  // menu opens under it.
  GtkWidget* overlay = gtk_widget_get_parent(bar);
  GtkAllocation area;
  gtk_widget_get_allocation(overlay, &area);
  gtk_widget_size_allocate(overlay, &area);
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  if (items != nullptr) gtk_widget_mnemonic_activate(GTK_WIDGET(items->data), FALSE);
  g_list_free(items);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* menu_bar = static_cast<MenuBar*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (menu_bar->bar == nullptr || event->keyval != GDK_KEY_F10 || modifiers != 0) return FALSE;
  open_menu_bar(*menu_bar);
  return TRUE;
}

// The bar appearing under a pointer at rest is no choice of the person's:
// it would open the menu under the pointer instead of the first.
gboolean on_menu_bar_enter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  const auto* menu_bar = static_cast<const MenuBar*>(data);
  return menu_bar->shown_under == std::pair{static_cast<int>(std::lround(event->x_root)),
                                           static_cast<int>(std::lround(event->y_root))};
}

void on_menu_bar_done(GtkMenuShell* bar, gpointer view) {
  gtk_widget_hide(GTK_WIDGET(bar));
  refresh_pointer_later(GTK_WIDGET(view));
}

}  // namespace

void add_with_menu_bar(GtkWidget* window, GtkWidget* view, MenuBar& menu_bar, const menu::Menu& submenus,
                       const std::shared_ptr<const MenuActions>& actions, GtkAccelGroup* accelerators) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* bar = make_menu_bar(submenus, actions, accelerators);
  // Over the page's title bar, covering it, in the window's colours.
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_size_request(bar, -1, PAGE_TITLE_BAR_HEIGHT);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), GTK_STYLE_CLASS_BACKGROUND);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  g_signal_connect(bar, "deactivate", G_CALLBACK(on_menu_bar_done), view);
  g_signal_connect(bar, "enter-notify-event", G_CALLBACK(on_menu_bar_enter), &menu_bar);
  menu_bar.bar = bar;
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &menu_bar);
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
}

}  // namespace quorvane_lib::shell
