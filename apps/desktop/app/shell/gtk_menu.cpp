#include "apps/desktop/app/shell/gtk_menu.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>

#include "tracker-core/unicode.h"

namespace quorvane_lib::shell {

namespace {

using menu::MenuItem;
using menu::Standard;

constexpr const char* ITEM_KEY = "quorvane-menu-item";

// What an item's signal handler needs; lives as long as the item.
struct ItemData {
  std::shared_ptr<const MenuActions> actions;
  std::string id;
  Standard standard = Standard::None;
  bool tick = false;  // check items: the tick they were made with
};

void delete_item_data(gpointer data) { delete static_cast<ItemData*>(data); }

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<const ItemData*>(data);
  if (item->standard != Standard::None) {
    if (item->actions->standard) item->actions->standard(item->standard);
    return;
  }
  if (item->actions->clicked) item->actions->clicked(item->id);
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  on_activate(nullptr, data);
  return TRUE;
}

// The label and shown key of a toolkit item; none for the items this
// desktop has no action for.
struct StandardLook {
  std::string label;
  const char* key = nullptr;
};
std::optional<StandardLook> look_of(Standard which, const std::string& app_name) {
  switch (which) {
    case Standard::None: return std::nullopt;
    case Standard::About: return StandardLook{"About " + app_name};
    case Standard::Hide: return StandardLook{"Hide " + app_name};
    case Standard::HideOthers:
    case Standard::ShowAll: return std::nullopt;
    // The page's text fields answer these keys themselves; the menu only
    // shows them.
    case Standard::Undo: return StandardLook{"Undo", "Ctrl+Z"};
    case Standard::Redo: return StandardLook{"Redo", "Ctrl+Shift+Z"};
    case Standard::Cut: return StandardLook{"Cut", "Ctrl+X"};
    case Standard::Copy: return StandardLook{"Copy", "Ctrl+C"};
    case Standard::Paste: return StandardLook{"Paste", "Ctrl+V"};
    case Standard::SelectAll: return StandardLook{"Select All", "Ctrl+A"};
    case Standard::Minimize: return StandardLook{"Minimize"};
  }
  return std::nullopt;
}

void show_key(GtkWidget* item, const Accelerator& key) {
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key.key, static_cast<GdkModifierType>(key.modifiers));
  }
}

ItemData* attach(GtkWidget* widget, std::unique_ptr<ItemData> data) {
  ItemData* raw = data.release();
  g_object_set_data_full(G_OBJECT(widget), ITEM_KEY, raw, delete_item_data);
  return raw;
}

GtkWidget* make_item(const MenuItem& m, const std::shared_ptr<const MenuActions>& actions, GtkAccelGroup* accelerators,
                     std::vector<GtkWidget*>& checks);

GtkWidget* make_standard(const MenuItem& m, const std::shared_ptr<const MenuActions>& actions) {
  if (!actions->standard) return nullptr;
  const auto look = look_of(m.standard, actions->app_name);
  if (!look) return nullptr;
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(menu::mnemonic_safe(look->label).c_str());
  if (look->key != nullptr) {
    if (const auto key = parse_accelerator(look->key)) show_key(item, *key);
  }
  auto data = std::make_unique<ItemData>();
  data->actions = actions;
  data->standard = m.standard;
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), attach(item, std::move(data)));
  return item;
}

GtkWidget* make_item(const MenuItem& m, const std::shared_ptr<const MenuActions>& actions, GtkAccelGroup* accelerators,
                     std::vector<GtkWidget*>& checks) {
  if (m.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  if (m.standard != Standard::None) return make_standard(m, actions);

  const std::string label = menu::mnemonic_safe(m.label);
  GtkWidget* item = nullptr;
  switch (m.kind) {
    case MenuItem::Kind::Check:
      item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m.ticked);
      checks.push_back(item);
      break;
    case MenuItem::Kind::Submenu: {
      item = gtk_menu_item_new_with_mnemonic(label.c_str());
      GtkWidget* sub = gtk_menu_new();
      for (const MenuItem& child : m.children) {
        if (GtkWidget* w = make_item(child, actions, accelerators, checks))
          gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      break;
    }
    case MenuItem::Kind::Item:
    case MenuItem::Kind::Separator: item = gtk_menu_item_new_with_mnemonic(label.c_str()); break;
  }
  gtk_widget_set_sensitive(item, m.enabled);
  if (m.kind == MenuItem::Kind::Submenu) return item;

  auto data = std::make_unique<ItemData>();
  data->actions = actions;
  data->id = m.id;
  data->tick = m.ticked;
  ItemData* raw = attach(item, std::move(data));
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), raw);
  if (!m.accelerator.empty()) {
    if (const auto key = parse_accelerator(m.accelerator)) {
      show_key(item, *key);
      if (accelerators != nullptr) {
        // A closure of its own rather than the item's accelerator: the item
        // sits in the main window's bar, and the key must work in every
        // window the group is attached to, also while the main one is hidden.
        auto* copy = new ItemData(*raw);
        GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), copy,
                                           [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); });
        gtk_accel_group_connect(accelerators, key->key, static_cast<GdkModifierType>(key->modifiers), GTK_ACCEL_VISIBLE,
                                closure);
      }
    }
  }
  return item;
}

void destroy_later(GtkMenuShell* menu, gpointer) {
  // The chosen item is activated after the menu closes: it is destroyed
  // once that is done.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

}  // namespace

void refresh_pointer_later(GtkWidget* widget) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* widget = GTK_WIDGET(data);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk == nullptr || !gtk_widget_get_mapped(widget)) return G_SOURCE_REMOVE;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        double x = 0;
        double y = 0;
        GdkModifierType state{};
        gdk_window_get_device_position_double(gdk, pointer, &x, &y, &state);
        GtkAllocation area;
        gtk_widget_get_allocation(widget, &area);
        // Without a window of its own the widget's place is in its parent's.
        const double from_x = gtk_widget_get_has_window(widget) ? x : x - area.x;
        const double from_y = gtk_widget_get_has_window(widget) ? y : y - area.y;
        const bool inside = from_x >= 0 && from_y >= 0 && from_x < area.width && from_y < area.height;
        int window_x = 0;
        int window_y = 0;
        gdk_window_get_origin(gdk, &window_x, &window_y);
        GdkEvent* event = gdk_event_new(inside ? GDK_MOTION_NOTIFY : GDK_LEAVE_NOTIFY);
        if (inside) {
          event->motion = GdkEventMotion{.type = GDK_MOTION_NOTIFY, .window = GDK_WINDOW(g_object_ref(gdk)),
                                         .send_event = TRUE, .time = GDK_CURRENT_TIME, .x = x, .y = y,
                                         .axes = nullptr, .state = state, .is_hint = FALSE, .device = pointer,
                                         .x_root = window_x + x, .y_root = window_y + y};
        } else {
          event->crossing = GdkEventCrossing{.type = GDK_LEAVE_NOTIFY, .window = GDK_WINDOW(g_object_ref(gdk)),
                                             .send_event = TRUE, .subwindow = nullptr, .time = GDK_CURRENT_TIME,
                                             .x = x, .y = y, .x_root = window_x + x, .y_root = window_y + y,
                                             .mode = GDK_CROSSING_NORMAL, .detail = GDK_NOTIFY_ANCESTOR,
                                             .focus = FALSE, .state = state};
        }
        gdk_event_set_device(event, pointer);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(widget), g_object_unref);
}

MadeItems make_items(const menu::Menu& items, const std::shared_ptr<const MenuActions>& actions,
                     GtkAccelGroup* accelerators) {
  MadeItems made;
  for (const MenuItem& m : items) {
    GtkWidget* w = make_item(m, actions, accelerators, made.checks);
    if (w == nullptr) continue;
    gtk_widget_show_all(w);
    made.items.push_back(w);
  }
  return made;
}

GtkWidget* make_menu(const menu::Menu& items, const std::shared_ptr<const MenuActions>& actions, MadeItems* made) {
  GtkWidget* menu = gtk_menu_new();
  MadeItems built = make_items(items, actions);
  for (GtkWidget* w : built.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  if (made != nullptr) *made = std::move(built);
  return menu;
}

GtkWidget* make_menu_bar(const menu::Menu& submenus, const std::shared_ptr<const MenuActions>& actions,
                         GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (GtkWidget* w : make_items(submenus, actions, accelerators).items) gtk_menu_shell_append(GTK_MENU_SHELL(bar), w);
  return bar;
}

void restore_ticks(const std::vector<GtkWidget*>& checks) {
  for (GtkWidget* w : checks) {
    auto* data = static_cast<ItemData*>(g_object_get_data(G_OBJECT(w), ITEM_KEY));
    if (data == nullptr || !GTK_IS_CHECK_MENU_ITEM(w)) continue;
    // Setting the tick activates the item: not a click of the person's.
    g_signal_handlers_block_by_func(w, reinterpret_cast<gpointer>(on_activate), data);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), data->tick);
    g_signal_handlers_unblock_by_func(w, reinterpret_cast<gpointer>(on_activate), data);
  }
}

void set_item_label(GtkWidget* item, std::string_view text) {
  const std::string label = menu::mnemonic_safe(text);
  const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (shown == nullptr || label != shown) gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
}

void update_item(GtkWidget* item, const menu::MenuItem& m) {
  if (m.kind == MenuItem::Kind::Separator || m.standard != Standard::None) return;
  set_item_label(item, m.label);
  if (gtk_widget_get_sensitive(item) != m.enabled) gtk_widget_set_sensitive(item, m.enabled);
  if (m.kind != MenuItem::Kind::Check) return;
  auto* data = static_cast<ItemData*>(g_object_get_data(G_OBJECT(item), ITEM_KEY));
  if (data != nullptr) data->tick = m.ticked;
  restore_ticks({item});
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  while (true) {
    const auto plus = text.find('+', 1);  // "+" alone, or last, is the key
    const std::string_view part = text.substr(0, plus);
    if (part.empty()) return std::nullopt;
    if (plus == std::string_view::npos) {
      guint key = 0;
      if (part.size() == 1) {
        key = gdk_unicode_to_keyval(static_cast<guint32>(tracker_core::unicode::ascii_lower(part.front())));
      } else {
        key = gdk_keyval_from_name(std::string(part).c_str());
      }
      if (key == 0 || key == GDK_KEY_VoidSymbol || (key & 0x01000000) != 0) return std::nullopt;
      out.key = key;
      return out;
    }
    const std::string name = tracker_core::unicode::ascii_lower(part);
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control" || name == "cmd" ||
        name == "command") {
      out.modifiers |= GDK_CONTROL_MASK;
    } else if (name == "alt" || name == "option") {
      out.modifiers |= GDK_MOD1_MASK;
    } else if (name == "shift") {
      out.modifiers |= GDK_SHIFT_MASK;
    } else if (name == "super" || name == "meta") {
      out.modifiers |= GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
}

std::expected<void, std::string> pop_up(GtkWidget* menu, GtkWidget* over, double x, double y) {
  g_object_ref_sink(menu);
  GtkWidget* toplevel = gtk_widget_get_toplevel(over);
  GdkWindow* gdk = gtk_widget_get_window(toplevel);
  int at_x = 0;
  int at_y = 0;
  const bool placed = gdk != nullptr && gtk_widget_get_mapped(over) &&
                      gtk_widget_translate_coordinates(over, toplevel, static_cast<int>(std::lround(x)),
                                                       static_cast<int>(std::lround(y)), &at_x, &at_y);
  if (!placed) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return std::unexpected(std::string("the window isn't on screen"));
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), over, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(destroy_later), nullptr);
  g_signal_connect_swapped(menu, "deactivate", G_CALLBACK(refresh_pointer_later), over);
  g_object_unref(menu);  // the attachment keeps it

  // Opened from a page command there is no pointer event to grab with; a
  // press at the current time stands in for it.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger == nullptr) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.button = 1;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk))));
  }
  const GdkRectangle rect{at_x, at_y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(menu)) {
    gtk_widget_destroy(menu);
    return std::unexpected(std::string("the menu didn't open"));
  }
  return {};
}

}  // namespace quorvane_lib::shell
