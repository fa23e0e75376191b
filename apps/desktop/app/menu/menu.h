#pragma once
// Menus as data: what the tray, the application menu and the pop-up menu
// show, built by pure functions and drawn by the shell (shell/gtk_menu.h). Texts
// are kept exactly as the person should read them; the renderer escapes what
// its toolkit would otherwise take as a mnemonic mark.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane_lib::menu {

// An item the toolkit provides with its own label and action.
enum class Standard { None, About, Hide, HideOthers, ShowAll, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };

struct MenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;  // what a click reports; empty for separators and standard items
  std::string label;
  bool enabled = true;
  bool ticked = false;              // check items
  std::string accelerator;          // e.g. "CmdOrCtrl+Q"; empty: none
  Standard standard = Standard::None;
  std::vector<MenuItem> children;  // submenus

  enum class Enabled { No, Yes };
  static MenuItem item(std::string id, std::string label, Enabled enabled = Enabled::Yes) {
    MenuItem m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.enabled = enabled == Enabled::Yes;
    return m;
  }
  static MenuItem check(std::string id, std::string label, bool ticked) {
    MenuItem m = item(std::move(id), std::move(label));
    m.kind = Kind::Check;
    m.ticked = ticked;
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
  static MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> children) {
    MenuItem m = item(std::move(id), std::move(label));
    m.kind = Kind::Submenu;
    m.children = std::move(children);
    return m;
  }
  static MenuItem standard_item(Standard which) {
    MenuItem m;
    m.standard = which;
    return m;
  }

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

using Menu = std::vector<MenuItem>;

// The label as GTK's mnemonic labels want it: every "_" doubled, so names
// with underscores show as typed and "&" needs nothing.
std::string mnemonic_safe(std::string_view text);

}  // namespace quorvane_lib::menu
