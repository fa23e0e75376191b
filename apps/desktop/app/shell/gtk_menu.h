#pragma once
// Menus as data (menu/menu.h) drawn with GTK: the tray's menu, the pop-up
// menu over the main window and the main window's menu bar. Every label
// goes through menu::mnemonic_safe, so "_" and "&" in company or user
// names show as typed. Main thread only; GTK's headers stay in the .cpp.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/menu/menu.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace quorvane_lib::shell {

// What the items of a menu do when chosen.
struct MenuActions {
  // An item with an id (plain or check) was chosen.
  std::function<void(std::string_view id)> clicked;
  // One of the toolkit's own items was chosen. Missing: such items are left
  // out. Hide Others and Show All are always left out: one program cannot
  // hide or show the others on this desktop.
  std::function<void(menu::Standard which)> standard;
  // Names the About and Hide items.
  std::string app_name;
};

// The widgets made for a list of items.
struct MadeItems {
  std::vector<GtkWidget*> items;   // top level, in order; owned by the menu they go into
  std::vector<GtkWidget*> checks;  // every check item, at any depth
};

// Makes the items (floating, in no menu yet). Items with an accelerator
// ("CmdOrCtrl+Q") show it; with an accelerator group the key also chooses
// the item in every window the group is attached to.
MadeItems make_items(const menu::Menu& items, const std::shared_ptr<const MenuActions>& actions,
                     GtkAccelGroup* accelerators = nullptr);

// A GtkMenu of the items; like every GtkMenu it lives until destroyed.
GtkWidget* make_menu(const menu::Menu& items, const std::shared_ptr<const MenuActions>& actions,
                     MadeItems* made = nullptr);

// A GtkMenuBar (floating) of the submenus; their accelerators go into the
// group.
GtkWidget* make_menu_bar(const menu::Menu& submenus, const std::shared_ptr<const MenuActions>& actions,
                         GtkAccelGroup* accelerators);

// Puts every check item back to the tick it was made with; no click is
// reported.
void restore_ticks(const std::vector<GtkWidget*>& checks);

// Sets an item's label (made safe from mnemonic marks); an unchanged text is
// not set again, so nothing goes to a panel that shows the menu.
void set_item_label(GtkWidget* item, std::string_view text);
// Brings an item made by make_items up to date with m, which has the same
// kind and id: its label, whether it is enabled and a check item's tick
// (which restore_ticks then puts back). A submenu's items are the caller's.
void update_item(GtkWidget* item, const menu::MenuItem& m);

// The key and modifiers of an accelerator text: modifiers ("CmdOrCtrl",
// "Ctrl", "Alt", "Shift", "Super", ...) and one key joined by "+". None
// when it names no key.
struct Accelerator {
  unsigned key = 0;        // a GDK key value
  unsigned modifiers = 0;  // GdkModifierType bits
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

// A menu holds the pointer while it is open, so the widget it opened over
// (a web view, whose page draws hover looks) misses the pointer moving or
// leaving it: once the menu has gone, this tells the widget where the
// pointer is now.
void refresh_pointer_later(GtkWidget* widget);

// Pops the menu (from make_menu) up over the widget at (x, y), logical
// pixels within it; the menu is destroyed once it closes, or at once when
// it fails: the widget is not on screen or the menu does not open. The
// widget then learns where the pointer went.
std::expected<void, std::string> pop_up(GtkWidget* menu, GtkWidget* over, double x, double y);

}  // namespace quorvane_lib::shell
