#pragma once
// A menu exported over D-Bus (com.canonical.dbusmenu) as a panel reads it:
// the items of a GetLayout reply, depth first: the visible ones, or all that
// the panel is sent.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace quorvane_lib::shell::testing {

struct DbusMenuItem {
  int depth = 0;  // 0 for the menu's own items, 1 for their children, ...
  int id = 0;
  bool separator = false;
  bool enabled = true;
  bool check = false;    // a toggle item
  bool ticked = false;
  bool visible = true;
  std::string label;     // as sent: "_" marks a mnemonic, "__" is one "_"
};

enum class Hidden { Left, Listed };

namespace dbus_menu_detail {
inline void walk(GVariant* node, int depth, Hidden hidden, std::vector<DbusMenuItem>& out) {
  GVariant* children = g_variant_get_child_value(node, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    DbusMenuItem item;
    item.depth = depth;
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    item.id = id;
    gboolean visible = TRUE;
    gboolean enabled = TRUE;
    gint32 toggle = -1;
    const char* type = nullptr;
    const char* label = "";
    const char* toggle_type = nullptr;
    g_variant_dict_lookup(&dict, "visible", "b", &visible);
    g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
    g_variant_dict_lookup(&dict, "type", "&s", &type);
    g_variant_dict_lookup(&dict, "label", "&s", &label);
    g_variant_dict_lookup(&dict, "toggle-type", "&s", &toggle_type);
    g_variant_dict_lookup(&dict, "toggle-state", "i", &toggle);
    if (visible || hidden == Hidden::Listed) {
      item.visible = visible != FALSE;
      item.separator = type != nullptr && std::string(type) == "separator";
      item.enabled = enabled != FALSE;
      item.check = toggle_type != nullptr;
      item.ticked = toggle == 1;
      item.label = label;
      out.push_back(std::move(item));
      walk(child, depth + 1, hidden, out);
    }
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}
}  // namespace dbus_menu_detail

// The items of a "(u(ia{sv}av))" GetLayout reply; a hidden item's children
// are listed with it.
inline std::vector<DbusMenuItem> dbus_menu_items(GVariant* layout_reply, Hidden hidden = Hidden::Left) {
  std::vector<DbusMenuItem> out;
  GVariant* root = g_variant_get_child_value(layout_reply, 1);
  dbus_menu_detail::walk(root, 0, hidden, out);
  g_variant_unref(root);
  return out;
}

}  // namespace quorvane_lib::shell::testing
