#pragma once
// The application menu: the application's submenu (About, Check for
// Updates…, Quick Note…, Hide, Hide Others, Show All, Quit), Edit for the
// page's text fields and Window (Minimize, Close Window). Where the desktop
// has no global menu bar the shell shows it as the main window's menu bar
// (shell/gtk_menu.h: make_menu_bar).

#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/menu/menu.h"
#include "apps/desktop/app/tray/tray.h"

namespace quorvane_lib::mac_menu {

// What the About panel shows.
struct About {
  std::string name;     // the product's name, also the application submenu's title
  std::string version;  // e.g. "1.0.27"
  std::optional<std::string> copyright;
  std::string website = "https://quorvane.example";
  std::string website_label = "quorvane.example";
};

// The three submenus, in order.
menu::Menu menu(const About& about);

// Handles this menu's "app-" ids; false for every other id.
bool on_menu(const tray::Clicks& clicks, std::string_view id);

// Quit from this menu or from the system: at once without a state,
// otherwise refused while work is open.
void quit(const tray::Clicks& clicks);

}  // namespace quorvane_lib::mac_menu
