#include "apps/desktop/app/mac_menu/mac_menu.h"

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/window/window.h"
#include "tracker-core/json.h"

namespace quorvane_lib::mac_menu {

namespace {

using menu::MenuItem;
using menu::Standard;

MenuItem with_accelerator(MenuItem item, std::string accelerator) {
  item.accelerator = std::move(accelerator);
  return item;
}

}  // namespace

menu::Menu menu(const About& about) {
  menu::Menu app = {
      MenuItem::standard_item(Standard::About),
      MenuItem::item("app-updates", "Check for Updates…"),
      MenuItem::item("app-note", "Quick Note…"),
      MenuItem::separator(),
      MenuItem::standard_item(Standard::Hide),
      MenuItem::standard_item(Standard::HideOthers),
      MenuItem::standard_item(Standard::ShowAll),
      MenuItem::separator(),
      with_accelerator(MenuItem::item("app-quit", "Quit " + about.name), "CmdOrCtrl+Q"),
  };
  menu::Menu edit = {
      MenuItem::standard_item(Standard::Undo), MenuItem::standard_item(Standard::Redo),
      MenuItem::separator(),                   MenuItem::standard_item(Standard::Cut),
      MenuItem::standard_item(Standard::Copy), MenuItem::standard_item(Standard::Paste),
      MenuItem::standard_item(Standard::SelectAll),
  };
  menu::Menu window = {
      MenuItem::standard_item(Standard::Minimize),
      with_accelerator(MenuItem::item("app-close", "Close Window"), "CmdOrCtrl+W"),
  };
  return {MenuItem::submenu("", about.name, std::move(app)), MenuItem::submenu("", "Edit", std::move(edit)),
          MenuItem::submenu("", "Window", std::move(window))};
}

bool on_menu(const tray::Clicks& c, std::string_view id) {
  if (id == "app-updates") {
    window::show(c.shell);
    c.shell.emit("open-page", tracker_core::json::write(tracker_core::json::Out("updates")));
    return true;
  }
  if (id == "app-quit") {
    quit(c);
    return true;
  }
  if (id == "app-note") {
    c.note.open(c.shell);
    return true;
  }
  if (id == "app-close") {
    if (c.note.in_front(c.shell)) {
      c.shell.emit_to(window_label::note, "close-note", "null");
    } else {
      tray::close_window(c.shell, c.app.get());
    }
    return true;
  }
  return false;
}

void quit(const tray::Clicks& c) {
  if (!c.app) return c.shell.exit(0);
  if (auto done = actions::quit(c.shell, c.app, c.quit_tasks); !done) tray::report(c.shell, done.error());
}

}  // namespace quorvane_lib::mac_menu
