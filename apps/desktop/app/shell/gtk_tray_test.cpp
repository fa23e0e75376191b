// The tray icon as the desktop's panel sees it: its StatusNotifier item and
// menu read over a private session bus from a connection of their own, as
// the panel's process would.

#include "apps/desktop/app/shell/gtk_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/shell/testing/gtk_test_desktop.h"
#include "apps/desktop/app/shell/testing/dbus_menu.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/options.h"
#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::shell {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

constexpr const char* ITEM_PATH = "/org/ayatana/NotificationItem/main";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// A connection of the panel's: calls made and answered through the main
// loop, since the tray answers on the same loop.
class Panel {
 public:
  explicit Panel(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (own != nullptr) {
      tray_name_ = g_dbus_connection_get_unique_name(own);
      g_object_unref(own);
    }
  }
  ~Panel() {
    if (connection_) g_object_unref(connection_);
  }
  bool ready() const { return connection_ != nullptr && !tray_name_.empty(); }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply) {
    if (!g_variant_is_object_path(path)) {
      ADD_FAILURE() << "not an object path: " << path;
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    struct Wait {
      bool done = false;
      GVariant* result = nullptr;
    } wait;
    g_dbus_connection_call(
        connection_, tray_name_.c_str(), path, interface, method, args, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
        30'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          w->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          w->done = true;
        },
        &wait);
    EXPECT_TRUE(testing::spin_until([&] { return wait.done; }));
    return wait.result;
  }

  // The item's property, as text.
  std::string property(const char* name) {
    GVariant* reply =
        call(ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", ITEM_INTERFACE, name), "(v)");
    if (reply == nullptr) return "<none>";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The item's menu, once the item is on the bus: the indicator puts it
  // there when its own connection is up, which a busy machine delays.
  std::string menu_path() {
    std::string path;
    EXPECT_TRUE(testing::spin_until([&] {
      path = property("Menu");
      return g_variant_is_object_path(path.c_str());
    })) << "the item never showed its menu";
    return path;
  }

  // The menu, one line per visible item: "---" for a separator, "(off) "
  // before a disabled one, "[x] " or "[ ] " before a check item, children
  // indented by two spaces. ids gets each label's menu id.
  std::vector<std::string> layout(std::vector<std::pair<std::string, int>>* ids = nullptr) {
    std::vector<std::string> lines;
    for (const auto& item : items(testing::Hidden::Left)) {
      std::string line(2 * static_cast<std::size_t>(item.depth), ' ');
      if (item.separator) {
        line += "---";
      } else {
        if (!item.enabled) line += "(off) ";
        if (item.check) line += item.ticked ? "[x] " : "[ ] ";
        line += item.label;
        if (ids) ids->emplace_back(item.label, item.id);
      }
      lines.push_back(line);
    }
    return lines;
  }

  // How many items the panel is sent, hidden ones too.
  std::size_t published() { return items(testing::Hidden::Listed).size(); }

  std::vector<testing::DbusMenuItem> items(testing::Hidden hidden) {
    testing::drain();
    const std::string path = menu_path();
    // The menu goes on the bus over a connection of its own, which may come
    // up after the item's: until then the call is refused.
    GVariant* reply = nullptr;
    EXPECT_TRUE(testing::spin_until([&] {
      reply = call(path.c_str(), MENU_INTERFACE, "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
      return reply != nullptr;
    })) << "the menu never reached the bus";
    if (reply == nullptr) return {};
    auto found = testing::dbus_menu_items(reply, hidden);
    g_variant_unref(reply);
    return found;
  }

  void click(int id) {
    const std::string path = menu_path();
    GVariant* reply = call(path.c_str(), MENU_INTERFACE, "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (reply) g_variant_unref(reply);
  }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string tray_name_;
};

class GtkTrayTest : public quorvane_lib::testing::AppFixture {
 protected:
  void SetUp() override {
    desktop_ = testing::gtk_desktop();
    if (desktop_ == nullptr) GTEST_SKIP() << "no X screen or session bus here";
    load();
    auto made = GtkTray::create(shell_, dir_.path() / "icons", [this](std::string_view id) {
      clicks_.emplace_back(id);
      tray::on_menu(
          tray::Clicks{
              .shell = shell_, .note = note_, .app = app_, .quit_tasks = {}, .tray = tray_.get(), .open_website = {}},
          id);
    });
    ASSERT_TRUE(made) << made.error();
    icon_ = std::move(*made);
    tray_ = std::make_unique<tray::Tray>(shell_, *icon_, app_);
  }

  void refresh(const tray::TrayStatus& status) {
    tray_->refresh(status);
    shell_.run_posted();
  }

  testing::Desktop* desktop_ = nullptr;
  quorvane_lib::testing::RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  quick_note::NoteWindow note_{note_threads_};
  std::unique_ptr<GtkTray> icon_;
  std::unique_ptr<tray::Tray> tray_;
  std::vector<std::string> clicks_;
};

TEST_F(GtkTrayTest, ThePanelReadsTheMenuTitleAndImageOfEachPhase) {
  Panel panel(desktop_->bus.address());
  ASSERT_TRUE(panel.ready());

  tray::TrayStatus status;  // signed out, not working
  refresh(status);
  EXPECT_THAT(panel.layout(), ElementsAre("(off) Not working · nothing is recorded", "---", "Open Quorvane",
                                          "Quick note…", "---", "Quit"));
  EXPECT_EQ(panel.property("Title"), "Quorvane · Not working · nothing is recorded");
  EXPECT_EQ(panel.property("IconName"), "quorvane-not-working");
  EXPECT_EQ(panel.property("Status"), "Active");

  status.signed_in = true;
  refresh(status);
  EXPECT_THAT(panel.layout(), ElementsAre("(off) Not working · nothing is recorded", "---", "Open Quorvane",
                                          "Quick note…", "Start Work", "---", "---", "Quit"));

  status.phase = tracker_core::Phase::Working;
  status.worked_seconds = 3660;
  status.free_break_left_ms = 40 * 60'000;
  status.sync_problem = true;
  refresh(status);
  EXPECT_THAT(panel.layout(), ElementsAre("(off) Working · 1 h 1 min today", "---", "Open Quorvane", "Quick note…",
                                          "Take a Break", "  15 min", "  30 min", "  Lunch (40 min)", "  No limit",
                                          "Start Meeting…", "End Work", "---", "---", "End Work & Quit"));
  EXPECT_EQ(panel.property("Title"), "Quorvane · Working · 1 h 1 min today\nYour time isn't reaching your company yet");
  EXPECT_EQ(panel.property("IconName"), "quorvane-working");

  status.phase = tracker_core::Phase::OnBreak;
  status.break_started_ms = status.now_ms;
  refresh(status);
  EXPECT_THAT(panel.layout(), ElementsAre("(off) On a break · 0 min", "---", "Open Quorvane", "Quick note…",
                                          "Back to Work", "End Work", "---", "---", "End Work & Quit"));
  EXPECT_EQ(panel.property("IconName"), "quorvane-on-break");

  // The panel finds the images where the item says they are.
  const std::string folder = panel.property("IconThemePath");
  for (const char* name : {"quorvane-not-working", "quorvane-working", "quorvane-on-break"}) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file((folder + "/" + name + ".svg").c_str(), &error);
    ASSERT_NE(image, nullptr) << name << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(image), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
    g_object_unref(image);
  }
}

TEST_F(GtkTrayTest, AClickedEventOnOpenShowsTheWindow) {
  Panel panel(desktop_->bus.address());
  ASSERT_TRUE(panel.ready());
  refresh(tray::TrayStatus{});
  std::vector<std::pair<std::string, int>> ids;
  panel.layout(&ids);
  const auto open = std::find_if(ids.begin(), ids.end(), [](const auto& p) { return p.first == "Open Quorvane"; });
  ASSERT_NE(open, ids.end());
  panel.click(open->second);
  ASSERT_TRUE(testing::spin_until([&] { return !clicks_.empty(); }));
  EXPECT_THAT(clicks_, ElementsAre("open"));
  EXPECT_THAT(shell_.calls(), Contains("show"));
}

TEST_F(GtkTrayTest, NamesAreShownAsTypedAndTicksComeBackAfterAProjectClick) {
  Panel panel(desktop_->bus.address());
  ASSERT_TRUE(panel.ready());
  refresh(tray::TrayStatus{});
  // Straight from the tray's data: a project submenu with names a panel
  // must not take as mnemonic marks.
  ASSERT_TRUE(icon_->show_actions(
      {menu::MenuItem::submenu("working-on", "Working on: R&D_ops",
                               {menu::MenuItem::check("project-automatic", "Automatic (company rules)", true),
                                menu::MenuItem::check("project:p1", "R&D_ops (Lab · ACME & Co)", false)})}));
  std::vector<std::pair<std::string, int>> ids;
  // dbusmenu labels mark mnemonics with "_" as GTK does: "__" shows as one.
  EXPECT_THAT(panel.layout(&ids),
              ElementsAreArray({"(off) Not working · nothing is recorded", "---", "Open Quorvane", "Quick note…",
                                "Working on: R&D__ops", "  [x] Automatic (company rules)",
                                "  [ ] R&D__ops (Lab · ACME & Co)", "---", "Quit"}));
  const auto project =
      std::find_if(ids.begin(), ids.end(), [](const auto& p) { return p.first.starts_with("R&D__ops ("); });
  ASSERT_NE(project, ids.end());
  panel.click(project->second);
  ASSERT_TRUE(testing::spin_until([&] { return !clicks_.empty(); }));
  EXPECT_THAT(clicks_, ElementsAre("project:p1"));
  // The click was refused (no work is open) and the ticks are back.
  EXPECT_THAT(panel.layout(), Contains("  [x] Automatic (company rules)"));
  EXPECT_THAT(panel.layout(), Contains("  [ ] R&D__ops (Lab · ACME & Co)"));
}

// A panel may hold the menu it read last while the program has moved on:
// a click on an item since taken away still reaches the program, whose
// refusal the window shows.
TEST_F(GtkTrayTest, AClickOnAnItemTheMenuNoLongerShowsIsStillAnsweredWithItsRefusal) {
  Panel panel(desktop_->bus.address());
  ASSERT_TRUE(panel.ready());
  tray::TrayStatus status;
  status.signed_in = true;
  status.phase = tracker_core::Phase::Working;
  status.free_break_left_ms = 40 * 60'000;
  status.approved_request = "0b5a54b4-7b0e-4d43-a8a7-3f4f4d1c0e11";
  refresh(status);
  std::vector<std::pair<std::string, int>> ids;
  EXPECT_THAT(panel.layout(&ids), Contains("  Approved break"));
  const auto approved = std::find_if(ids.begin(), ids.end(), [](const auto& p) { return p.first == "Approved break"; });
  ASSERT_NE(approved, ids.end());

  // The break was taken meanwhile, then more breaks and Back to Work: many
  // rebuilds behind, as a panel that was left open may be. The menu keeps
  // one item per entry, not one per rebuild.
  const auto children = [this] {
    GList* list = gtk_container_get_children(GTK_CONTAINER(icon_->menu()));
    const guint n = g_list_length(list);
    g_list_free(list);
    return n;
  };
  status.approved_request.reset();
  guint after_first_round = 0;
  for (int round = 0; round < 6; ++round) {
    status.phase = tracker_core::Phase::OnBreak;
    refresh(status);
    status.phase = tracker_core::Phase::Working;
    refresh(status);
    if (round == 0) after_first_round = children();
  }
  EXPECT_EQ(children(), after_first_round);
  EXPECT_THAT(panel.layout(), Not(Contains("  Approved break")));
  panel.click(approved->second);
  ASSERT_TRUE(testing::spin_until([&] { return !clicks_.empty(); })) << "the click reached nothing";
  EXPECT_THAT(clicks_, ElementsAre("approved:0b5a54b4-7b0e-4d43-a8a7-3f4f4d1c0e11"));
  EXPECT_THAT(shell_.calls(), Contains("show"));
  EXPECT_THAT(shell_.calls(),
              Contains(R"(emit action-error "This break isn't approved, or it was taken already.")"));
}

// The menu a panel would be sent for the status: the fixed items around the
// actions, as Panel::layout writes them (no label here needs escaping).
std::vector<std::string> expected_layout(const std::string& status_line, const menu::Menu& actions,
                                         const std::string& quit) {
  std::vector<std::string> lines{"(off) " + status_line, "---", "Open Quorvane", "Quick note…"};
  const auto add = [&](auto& self, const menu::Menu& items, std::size_t depth) -> void {
    for (const menu::MenuItem& m : items) {
      std::string line(2 * depth, ' ');
      if (m.kind == menu::MenuItem::Kind::Separator) {
        line += "---";
      } else {
        if (m.kind == menu::MenuItem::Kind::Check) line += m.ticked ? "[x] " : "[ ] ";
        line += m.label;
      }
      lines.push_back(line);
      self(self, m.children, depth + 1);
    }
  };
  add(add, actions, 0);
  lines.insert(lines.end(), {"---", quit});
  return lines;
}

// A day changes projects, breaks and the break time left again and again,
// and each change rebuilds the menu, which a panel reads whole at every
// change: it stays as small however many rebuilds there were, shows what
// the status asks for, and a click on an item of a menu some rebuilds old
// still gets its refusal.
TEST_F(GtkTrayTest, TheMenuStaysSmallHoweverOftenItIsRebuilt) {
  Panel panel(desktop_->bus.address());
  ASSERT_TRUE(panel.ready());
  std::vector<api::ProjectOption> projects;
  for (int i = 0; i < 20; ++i)
    projects.push_back(quorvane_lib::testing::project("p" + std::to_string(i), "Project " + std::to_string(i)));
  app().projects.set(projects);
  tray::TrayStatus status;
  status.signed_in = true;
  const tracker_core::Phase phases[] = {tracker_core::Phase::Working, tracker_core::Phase::OnBreak,
                                        tracker_core::Phase::Working, tracker_core::Phase::InMeeting,
                                        tracker_core::Phase::Working, tracker_core::Phase::NotWorking};
  std::size_t most = 0;
  std::optional<int> stale;  // the approved break of a menu some rebuilds back
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const api::ProjectOption& picked = projects[static_cast<std::size_t>(i * 7 % 20)];
    app().remember_pick(picked.id);  // the submenu's order changes with each pick
    status.phase = phases[i % std::size(phases)];
    status.current_project = i % 5 == 0 ? std::nullopt : std::optional(picked);
    status.free_break_left_ms = (95 - i % 90) * 60'000;
    status.approved_request.reset();
    if (i % 3 == 0) status.approved_request = "0b5a54b4-7b0e-4d43-a8a7-" + std::to_string(100'000'000'000 + i);
    refresh(status);
    most = std::max(most, panel.published());
    if (i == 186) {
      std::vector<std::pair<std::string, int>> ids;
      EXPECT_THAT(panel.layout(&ids), Contains("  Approved break"));
      for (const auto& [label, id] : ids)
        if (label == "Approved break") stale = id;
    }
  }
  EXPECT_LE(most, tray::fixed_menu().size() + GtkTray::MOST_ACTION_ITEMS);

  // What the menu shows now is what the status asks for.
  status.phase = tracker_core::Phase::Working;
  status.current_project = projects[3];
  status.free_break_left_ms = 40 * 60'000;
  status.approved_request = "0b5a54b4-7b0e-4d43-a8a7-3f4f4d1c0e11";
  refresh(status);
  const menu::Menu actions = tray::action_items(tray::action_entries(status, app().projects_by_recent_use()));
  EXPECT_THAT(panel.layout(),
              ElementsAreArray(expected_layout(tray::status_line(status), actions, tray::quit_label(status.phase))));

  ASSERT_TRUE(stale);
  clicks_.clear();
  panel.click(*stale);
  ASSERT_TRUE(testing::spin_until([&] { return !clicks_.empty(); })) << "the click reached nothing";
  EXPECT_THAT(clicks_, ElementsAre("approved:0b5a54b4-7b0e-4d43-a8a7-100000000186"));
  EXPECT_THAT(shell_.calls(),
              Contains(R"(emit action-error "This break isn't approved, or it was taken already.")"));
}

}  // namespace
}  // namespace quorvane_lib::shell
