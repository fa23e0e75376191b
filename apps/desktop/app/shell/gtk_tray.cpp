#include "apps/desktop/app/shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <thread>
#include <utility>

#include "apps/desktop/app/shell/gtk_menu.h"
#include "tracker-core/file.h"
#include "tracker-core/log.h"

namespace quorvane_lib::shell {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::tray";

#include "apps/desktop/app/shell/tray_icons.inc"

// The fixed menu's positions of the status line and the quit item, and
// where the action items go (after "Quick note…").
constexpr std::size_t STATUS_ITEM = 0;
constexpr std::size_t QUIT_ITEM = 5;
constexpr int FIRST_ACTION = 4;
// How many hidden action items stay at most; the one shown longest ago goes
// first. Items are shared by every menu that shows the same entry, so this
// many different entries are known however often the menu is rebuilt.
constexpr std::size_t HIDDEN_KEPT = 64;

std::string_view description(tracker_core::Phase phase) {
  switch (phase) {
    case tracker_core::Phase::NotWorking: return "Not working";
    case tracker_core::Phase::Working: return "Working";
    case tracker_core::Phase::OnBreak: return "On a break";
    case tracker_core::Phase::InMeeting: return "In a meeting";
  }
  return "";
}

std::expected<void, std::string> write_images(const std::filesystem::path& folder) {
  if (auto made = tracker_core::file::make_private_folder(folder); !made)
    return std::unexpected("couldn't make " + folder.string() + ": " + made.error().message());
  const std::pair<std::string_view, std::string_view> images[] = {
      {tray_image_name(tracker_core::Phase::NotWorking), ICON_not_working},
      {tray_image_name(tracker_core::Phase::Working), ICON_working},
      {tray_image_name(tracker_core::Phase::OnBreak), ICON_on_break},
  };
  for (const auto& [name, svg] : images) {
    const std::string path = (folder / (std::string(name) + ".svg")).string();
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), svg.data(), static_cast<gssize>(svg.size()), &error)) {
      std::string why = error ? error->message : path;
      if (error) g_error_free(error);
      return std::unexpected("couldn't write the tray image: " + why);
    }
  }
  return {};
}

// The status line is set after every publish, every few seconds while work
// goes on: an unchanged text is not sent to the panel again.
void set_label(GtkWidget* item, const std::string& text) {
  const std::string label = menu::mnemonic_safe(text);
  const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (shown == nullptr || label != shown) gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
}

}  // namespace

std::string_view tray_image_name(tracker_core::Phase phase) {
  switch (phase) {
    case tracker_core::Phase::NotWorking: return "quorvane-not-working";
    case tracker_core::Phase::Working:
    case tracker_core::Phase::InMeeting: return "quorvane-working";
    case tracker_core::Phase::OnBreak: return "quorvane-on-break";
  }
  return "quorvane-not-working";
}

struct GtkTray::Impl {
  ShellPort& shell;
  std::thread::id main_thread;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // one reference of ours
  GtkWidget* status_item = nullptr;
  GtkWidget* quit_item = nullptr;
  std::shared_ptr<const MenuActions> actions;
  // Every action item in the menu, shown or hidden. A panel may hold a menu
  // it read many rebuilds ago and send a click for one of its items; the
  // item must still exist for the click to reach the program, which answers
  // it as any click that came too late (mostly a refusal the window shows)
  // instead of the menu's exporter dropping it unseen. An item replaced is
  // hidden, and shown again when a later menu has the same entry, so the
  // menu keeps one item per entry rather than one per rebuild.
  struct Kept {
    menu::MenuItem entry;
    GtkWidget* widget = nullptr;
    std::vector<GtkWidget*> checks;
    std::uint64_t shown_in = 0;  // the last rebuild that showed it
  };
  std::vector<Kept> kept;
  std::uint64_t rebuilds = 0;
  std::vector<GtkWidget*> shown_checks;  // the check items of the shown ones

  explicit Impl(ShellPort& s) : shell(s), main_thread(std::this_thread::get_id()) {}
  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }

  // Runs f on the main thread: at once when already there. A task that
  // arrives after the tray is gone is dropped.
  static void on_main(const std::shared_ptr<Impl>& self, std::function<void(Impl&)> f) {
    if (std::this_thread::get_id() == self->main_thread) return f(*self);
    self->shell.post([weak = std::weak_ptr<Impl>(self), f = std::move(f)] {
      if (auto alive = weak.lock()) f(*alive);
    });
  }
};

GtkTray::GtkTray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkTray::~GtkTray() = default;

std::expected<std::unique_ptr<GtkTray>, std::string> GtkTray::create(ShellPort& shell,
                                                                     const std::filesystem::path& icon_folder,
                                                                     std::function<void(std::string_view id)> clicked) {
  // The indicator only exists on the session bus; without one it would
  // fall back to an icon nobody shows.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string why = error ? error->message : "unknown";
    if (error) g_error_free(error);
    return std::unexpected("no session bus: " + why);
  }
  g_object_unref(bus);
  if (auto written = write_images(icon_folder); !written) return std::unexpected(written.error());

  auto impl = std::make_shared<Impl>(shell);
  impl->actions = std::make_shared<const MenuActions>(
      MenuActions{.clicked = std::move(clicked), .standard = {}, .app_name = std::string(tray::PRODUCT)});
  MadeItems fixed;
  impl->menu = GTK_WIDGET(g_object_ref_sink(make_menu(tray::fixed_menu(), impl->actions, &fixed)));
  impl->status_item = fixed.items.at(STATUS_ITEM);
  impl->quit_item = fixed.items.at(QUIT_ITEM);

  const std::string id(tray::ICON_ID);
  const std::string image(tray_image_name(tracker_core::Phase::NotWorking));
  impl->indicator = app_indicator_new(id.c_str(), image.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(impl->indicator, icon_folder.c_str());
  app_indicator_set_icon_full(impl->indicator, image.c_str(),
                              std::string(description(tracker_core::Phase::NotWorking)).c_str());
  app_indicator_set_title(impl->indicator, std::string(tray::PRODUCT).c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<GtkTray>(new GtkTray(std::move(impl)));
}

void GtkTray::set_status_text(const std::string& text) {
  Impl::on_main(impl_, [text](Impl& t) { set_label(t.status_item, text); });
}

void GtkTray::set_quit_text(const std::string& text) {
  Impl::on_main(impl_, [text](Impl& t) { set_label(t.quit_item, text); });
}

std::expected<void, std::string> GtkTray::set_tooltip(const std::string& text) {
  Impl::on_main(impl_, [text](Impl& t) { app_indicator_set_title(t.indicator, text.c_str()); });
  return {};
}

std::expected<void, std::string> GtkTray::set_image(tracker_core::Phase phase) {
  Impl::on_main(impl_, [phase](Impl& t) {
    app_indicator_set_icon_full(t.indicator, std::string(tray_image_name(phase)).c_str(),
                                std::string(description(phase)).c_str());
  });
  return {};
}

namespace {

// A widget's place among the menu's children, or -1.
int place_of(GtkWidget* menu, GtkWidget* widget) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  const int place = g_list_index(children, widget);
  g_list_free(children);
  return place;
}

}  // namespace

std::expected<void, std::string> GtkTray::show_actions(const menu::Menu& items) {
  Impl& t = *impl_;
  const std::uint64_t now = ++t.rebuilds;
  t.shown_checks.clear();
  // Entries go in order, each after the one before: a kept item is taken
  // again only where it already stands after that one, since moving an
  // item would make the exporter forget the panel's name for it.
  int after = FIRST_ACTION - 1;
  for (const menu::MenuItem& entry : items) {
    Impl::Kept* reuse = nullptr;
    int reuse_place = -1;
    for (Impl::Kept& k : t.kept) {
      if (k.shown_in == now || !(k.entry == entry)) continue;
      const int place = place_of(t.menu, k.widget);
      if (place > after && (reuse == nullptr || place < reuse_place)) {
        reuse = &k;
        reuse_place = place;
      }
    }
    if (reuse != nullptr) {
      // A click may have flipped a tick while the item was away.
      shell::restore_ticks(reuse->checks);
      gtk_widget_show(reuse->widget);
      reuse->shown_in = now;
      after = reuse_place;
      t.shown_checks.insert(t.shown_checks.end(), reuse->checks.begin(), reuse->checks.end());
      continue;
    }
    MadeItems made = make_items({entry}, t.actions);
    if (made.items.empty()) continue;
    gtk_menu_shell_insert(GTK_MENU_SHELL(t.menu), made.items.front(), ++after);
    t.shown_checks.insert(t.shown_checks.end(), made.checks.begin(), made.checks.end());
    t.kept.push_back({entry, made.items.front(), std::move(made.checks), now});
  }
  std::size_t hidden = 0;
  for (Impl::Kept& k : t.kept) {
    if (k.shown_in == now) continue;
    gtk_widget_hide(k.widget);
    ++hidden;
  }
  while (hidden > HIDDEN_KEPT) {
    auto oldest = t.kept.end();
    for (auto it = t.kept.begin(); it != t.kept.end(); ++it)
      if (it->shown_in != now && (oldest == t.kept.end() || it->shown_in < oldest->shown_in)) oldest = it;
    gtk_widget_destroy(oldest->widget);
    t.kept.erase(oldest);
    --hidden;
  }
  return {};
}

void GtkTray::restore_ticks() { shell::restore_ticks(impl_->shown_checks); }

GtkWidget* GtkTray::menu() const { return impl_->menu; }

}  // namespace quorvane_lib::shell
