#include "apps/desktop/app/shell/gtk_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/mac_menu/mac_menu.h"
#include "apps/desktop/app/shell/testing/gtk_test_desktop.h"
#include "tracker-core/testing/child.h"

namespace quorvane_lib::shell {
namespace {

using menu::MenuItem;
using menu::Standard;
using ::testing::ElementsAre;

// Records what the menu reports.
struct Recorder {
  std::vector<std::string> clicks;
  std::vector<Standard> standards;

  std::shared_ptr<const MenuActions> actions(bool with_standard = true) {
    MenuActions a;
    a.clicked = [this](std::string_view id) { clicks.emplace_back(id); };
    if (with_standard) a.standard = [this](Standard which) { standards.push_back(which); };
    a.app_name = "Quorvane";
    return std::make_shared<const MenuActions>(std::move(a));
  }
};

class GtkMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::gtk_desktop() == nullptr) GTEST_SKIP() << "no X screen or session bus here";
  }
  void TearDown() override {
    for (GtkWidget* w : owned_) gtk_widget_destroy(w);
    testing::drain();
  }

  // A menu kept until the test ends.
  GtkWidget* own(GtkWidget* w) {
    g_object_ref_sink(w);
    owned_.push_back(w);
    return w;
  }

  static std::vector<GtkWidget*> children(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
  }

  static GtkWidget* label_of(GtkWidget* item) { return gtk_bin_get_child(GTK_BIN(item)); }
  static std::string text_of(GtkWidget* item) { return gtk_label_get_text(GTK_LABEL(label_of(item))); }

  std::vector<GtkWidget*> owned_;
};

TEST_F(GtkMenuTest, LabelsShowExactlyAsTyped) {
  // Company, user and project names: GTK would take one "_" as a mnemonic
  // mark and hide it; "&" needs nothing.
  const std::vector<std::string> typed = {"R&D", "snake_case", "A__B", "Tom & Jerry_s", "_lead", "trail_", "Plain"};
  menu::Menu items;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    items.push_back(i % 2 == 0 ? MenuItem::item("i" + std::to_string(i), typed[i])
                               : MenuItem::check("i" + std::to_string(i), typed[i], false));
  }
  items.push_back(MenuItem::submenu("sub", "Working on: R&D_ops", {MenuItem::item("c", "x_y & z")}));
  Recorder r;
  GtkWidget* menu = own(make_menu(items, r.actions()));
  const auto shown = children(menu);
  ASSERT_EQ(shown.size(), typed.size() + 1);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    EXPECT_EQ(text_of(shown[i]), typed[i]);
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label_of(shown[i]))), static_cast<guint>(GDK_KEY_VoidSymbol))
        << typed[i] << " got a mnemonic";
  }
  EXPECT_EQ(text_of(shown.back()), "Working on: R&D_ops");
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(shown.back()));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(text_of(children(sub).at(0)), "x_y & z");
}

TEST_F(GtkMenuTest, KindsFlagsAndShownKeys) {
  Recorder r;
  const menu::Menu items = {
      MenuItem::item("status", "Working · 5 min today", MenuItem::Enabled::No),
      MenuItem::separator(),
      MenuItem::check("on", "Ticked", true),
      MenuItem::check("off", "Unticked", false),
      MenuItem::submenu("take-break", "Take a Break", {MenuItem::item("break:15", "15 min"), MenuItem::separator()}),
  };
  MadeItems made;
  GtkWidget* menu = own(make_menu(items, r.actions(), &made));
  const auto shown = children(menu);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_FALSE(gtk_widget_get_sensitive(shown[0])) << "an information line";
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(shown[1]));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(shown[2]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(shown[2])));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(shown[3])));
  EXPECT_TRUE(gtk_widget_get_sensitive(shown[4]));
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(shown[4]));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(children(sub).size(), 2u);
  EXPECT_EQ(made.items, shown);
  EXPECT_THAT(made.checks, ElementsAre(shown[2], shown[3]));
  for (GtkWidget* w : shown) EXPECT_TRUE(gtk_widget_get_visible(w));
  EXPECT_TRUE(r.clicks.empty()) << "building clicked nothing";
}

TEST_F(GtkMenuTest, AClickReportsTheItemsId) {
  Recorder r;
  const menu::Menu items = {
      MenuItem::item("open", "Open Quorvane"),
      MenuItem::check("project:p1", "Alpha", false),
      MenuItem::submenu("take-break", "Take a Break", {MenuItem::item("break:lunch", "Lunch (40 min)")}),
  };
  GtkWidget* menu = own(make_menu(items, r.actions()));
  const auto shown = children(menu);
  gtk_menu_item_activate(GTK_MENU_ITEM(shown[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(shown[1]));
  gtk_menu_item_activate(GTK_MENU_ITEM(children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(shown[2]))).at(0)));
  // Opening a submenu is no click.
  gtk_menu_item_activate(GTK_MENU_ITEM(shown[2]));
  EXPECT_THAT(r.clicks, ElementsAre("open", "project:p1", "break:lunch"));
}

TEST_F(GtkMenuTest, RestoringTicksReportsNoClick) {
  Recorder r;
  MadeItems made;
  GtkWidget* menu = own(make_menu({MenuItem::submenu("working-on", "Working on: Automatic",
                                                     {MenuItem::check("project-automatic", "Automatic", true),
                                                      MenuItem::check("project:p1", "Alpha", false)})},
                                  r.actions(), &made));
  ASSERT_EQ(made.checks.size(), 2u);
  auto* automatic = GTK_CHECK_MENU_ITEM(made.checks[0]);
  auto* alpha = GTK_CHECK_MENU_ITEM(made.checks[1]);
  // The person clicks Alpha: GTK ticks it at once.
  gtk_menu_item_activate(GTK_MENU_ITEM(alpha));
  EXPECT_TRUE(gtk_check_menu_item_get_active(alpha));
  restore_ticks(made.checks);
  EXPECT_TRUE(gtk_check_menu_item_get_active(automatic));
  EXPECT_FALSE(gtk_check_menu_item_get_active(alpha));
  EXPECT_THAT(r.clicks, ElementsAre("project:p1"));
  // The ticks still report the person's later clicks.
  gtk_menu_item_activate(GTK_MENU_ITEM(automatic));
  EXPECT_THAT(r.clicks, ElementsAre("project:p1", "project-automatic"));
  (void)menu;
}

TEST_F(GtkMenuTest, StandardItemsOfTheApplicationMenu) {
  Recorder r;
  GtkAccelGroup* keys = gtk_accel_group_new();
  GtkWidget* bar =
      own(make_menu_bar(mac_menu::menu(mac_menu::About{"Quorvane", "1.0.27", std::nullopt}), r.actions(), keys));
  const auto submenus = children(bar);
  ASSERT_EQ(submenus.size(), 3u);
  std::vector<std::string> texts;
  for (GtkWidget* sub : submenus) {
    texts.push_back("[" + text_of(sub) + "]");
    for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(sub)))) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        texts.push_back("---");
        continue;
      }
      std::string text = text_of(item);
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label_of(item)), &key, &mods);
      if (key != 0) {
        char* name = gtk_accelerator_get_label(key, mods);
        text += " (" + std::string(name) + ")";
        g_free(name);
      }
      texts.push_back(text);
    }
  }
  // Hide Others and Show All have no meaning for one program here.
  EXPECT_THAT(texts, ElementsAre("[Quorvane]", "About Quorvane", "Check for Updates…", "Quick Note…", "---",
                                 "Hide Quorvane", "---", "Quit Quorvane (Ctrl+Q)", "[Edit]", "Undo (Ctrl+Z)",
                                 "Redo (Shift+Ctrl+Z)", "---", "Cut (Ctrl+X)", "Copy (Ctrl+C)", "Paste (Ctrl+V)",
                                 "Select All (Ctrl+A)", "[Window]", "Minimize", "Close Window (Ctrl+W)"));

  gtk_menu_item_activate(GTK_MENU_ITEM(children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenus[1]))).at(4)));
  EXPECT_THAT(r.standards, ElementsAre(Standard::Copy));
  EXPECT_TRUE(r.clicks.empty());

  // Without a handler for them the toolkit's items are left out.
  Recorder plain;
  GtkWidget* edit_only = own(
      make_menu(mac_menu::menu(mac_menu::About{"Quorvane", "1.0.27", std::nullopt})[1].children, plain.actions(false)));
  const auto left = children(edit_only);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(left[0]));
  g_object_unref(keys);
}

TEST_F(GtkMenuTest, TheMenuBarsKeysWorkInEveryWindowOfTheGroup) {
  Recorder r;
  GtkAccelGroup* keys = gtk_accel_group_new();
  GtkWidget* main = own(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* note = own(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_add_accel_group(GTK_WINDOW(main), keys);
  gtk_window_add_accel_group(GTK_WINDOW(note), keys);
  gtk_container_add(
      GTK_CONTAINER(main),
      make_menu_bar(mac_menu::menu(mac_menu::About{"Quorvane", "1.0.27", std::nullopt}), r.actions(), keys));
  // The main window is hidden; the note window has the keys all the same.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(note), GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(note), GDK_KEY_q, GDK_MOD1_MASK));
  EXPECT_THAT(r.clicks, ElementsAre("app-close", "app-quit"));
  g_object_unref(keys);
}

TEST_F(GtkMenuTest, AcceleratorTexts) {
  struct Case {
    std::string text;
    std::optional<Accelerator> want;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Q", Accelerator{GDK_KEY_q, GDK_CONTROL_MASK}},
      {"CommandOrControl+W", Accelerator{GDK_KEY_w, GDK_CONTROL_MASK}},
      {"Ctrl+Shift+Z", Accelerator{GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK}},
      {"Alt+F4", Accelerator{GDK_KEY_F4, GDK_MOD1_MASK}},
      {"ctrl+alt+n", Accelerator{GDK_KEY_n, GDK_CONTROL_MASK | GDK_MOD1_MASK}},
      {"Ctrl++", Accelerator{GDK_KEY_plus, GDK_CONTROL_MASK}},
      {"Q", Accelerator{GDK_KEY_q, 0}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl", std::nullopt},
      {"Hyper+Q", std::nullopt},
      {"Ctrl+NoSuchKey", std::nullopt},
      {"Ctrl++Q", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
}

class PopUpTest : public GtkMenuTest {
 protected:
  GtkWidget* shown_window() {
    GtkWidget* window = own(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_widget_show_all(window);
    EXPECT_TRUE(testing::spin_until([&] { return gtk_widget_get_mapped(window) != FALSE; }));
    return window;
  }
};

TEST_F(PopUpTest, OpensOverTheWindowAndAPointerClickReportsTheId) {
  if (!tracker_core::testing::installed("xdotool")) GTEST_SKIP() << "no xdotool";
  GtkWidget* window = shown_window();
  Recorder r;
  MadeItems made;
  GtkWidget* menu = make_menu({MenuItem::item("more:note-0", "Ada · R&D_team", MenuItem::Enabled::No), MenuItem::separator(),
                               MenuItem::item("more:today", "Today"), MenuItem::item("more:quit", "Quit Quorvane")},
                              r.actions(), &made);
  ASSERT_TRUE(pop_up(menu, window, 20, 30));
  GtkWidget* popup = gtk_widget_get_toplevel(menu);
  GtkWidget* alive = menu;
  g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&alive));
  ASSERT_TRUE(testing::spin_until([&] { return gtk_widget_get_mapped(popup) != FALSE; }));

  // The menu's corner sits at the point asked for.
  int window_x = 0, window_y = 0, menu_x = 0, menu_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &window_x, &window_y);
  gdk_window_get_origin(gtk_widget_get_window(popup), &menu_x, &menu_y);
  EXPECT_NEAR(menu_x - window_x, 20, 2);
  EXPECT_NEAR(menu_y - window_y, 30, 2);

  // A real click on "Today".
  GtkWidget* today = made.items[2];
  int x = 0, y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(today, popup, 10, 5, &x, &y));
  tracker_core::testing::Child clicker(
      {"xdotool", "mousemove", std::to_string(menu_x + x), std::to_string(menu_y + y), "click", "1"});
  ASSERT_TRUE(clicker.started());
  ASSERT_TRUE(testing::spin_until([&] { return !r.clicks.empty(); }));
  clicker.wait_exit(tracker_core::testing::END_WAIT);
  EXPECT_THAT(r.clicks, ElementsAre("more:today"));
  // Closed and gone once the click is handled.
  EXPECT_TRUE(testing::spin_until([&] { return alive == nullptr; }));
}

TEST_F(PopUpTest, AWindowNotOnScreenGetsNoMenu) {
  GtkWidget* hidden = own(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  Recorder r;
  auto shown = pop_up(make_menu({MenuItem::item("more:today", "Today")}, r.actions()), hidden, 1, 1);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the window isn't on screen");
}

}  // namespace
}  // namespace quorvane_lib::shell
