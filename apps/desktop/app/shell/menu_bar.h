#pragma once
// The application menu as a bar over the top of the main window's page,
// hidden until F10 shows it and opens its first menu, and hidden again once
// its menu closes. Main thread only; GTK's headers stay in the .cpp.

#include <memory>
#include <utility>

#include "apps/desktop/app/menu/menu.h"
#include "apps/desktop/app/shell/gtk_menu.h"

namespace quorvane_lib::shell {

struct MenuBar {
  GtkWidget* bar = nullptr;  // null until added
  // Where the pointer was when the bar was last shown.
  std::pair<int, int> shown_under{-1, -1};
};

// Puts the view into the window with a bar of the submenus over its top,
// covering the page's title bar; the bar's keys go into the accelerator
// group. The bar must outlive the window.
void add_with_menu_bar(GtkWidget* window, GtkWidget* view, MenuBar& bar, const menu::Menu& submenus,
                       const std::shared_ptr<const MenuActions>& actions, GtkAccelGroup* accelerators);

}  // namespace quorvane_lib::shell
