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
  // it read a few rebuilds ago and send a click for one of its items; the
  // item must still exist for the click to reach the program, which answers
  // it as any click that came too late (mostly a refusal the window shows)
  // instead of the menu's exporter dropping it unseen. An item is kept by
  // its id and kind and brought up to date in place, so a day of projects,
  // tasks and breaks changes labels and ticks rather than adding items; an
  // item no longer wanted is hidden, and the ones hidden longest ago go
  // once the menu holds more than MOST_ACTION_ITEMS.
  struct Kept {
    menu::MenuItem::Kind kind = menu::MenuItem::Kind::Item;
    std::string id;
    GtkWidget* widget = nullptr;
    std::uint64_t shown_in = 0;  // the last rebuild that showed it
    std::vector<Kept> children;  // a submenu's items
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
  // Set after every publish, every few seconds while work goes on: an
  // unchanged text is not sent to the panel again.
  Impl::on_main(impl_, [text](Impl& t) { set_item_label(t.status_item, text); });
}

void GtkTray::set_quit_text(const std::string& text) {
  Impl::on_main(impl_, [text](Impl& t) { set_item_label(t.quit_item, text); });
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

using KeptItem = GtkTray::Impl::Kept;

// A widget's place among the menu's children, or -1.
int place_of(GtkWidget* menu, GtkWidget* widget) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  const int place = g_list_index(children, widget);
  g_list_free(children);
  return place;
}

// The kept item to take again for an entry: of the same kind and id, the
// one shown last; none when there is none.
KeptItem* kept_for(std::vector<KeptItem>& kept, const menu::MenuItem& entry) {
  KeptItem* found = nullptr;
  for (KeptItem& k : kept)
    if (k.kind == entry.kind && k.id == entry.id && (found == nullptr || k.shown_in > found->shown_in)) found = &k;
  return found;
}

// Which of the entries take their kept item again: the most of them whose
// items already stand in the entries' order, since moving an item would
// make the exporter forget the panel's name for it. A project picked moves
// to the top of its list: only its own item is made anew.
std::vector<bool> taken_again(const std::vector<int>& places) {
  const std::size_t n = places.size();
  std::vector<std::size_t> length(n, 0);
  std::vector<std::size_t> before(n, n);
  std::size_t best = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (places[i] < 0) continue;
    length[i] = 1;
    for (std::size_t j = 0; j < i; ++j) {
      if (places[j] >= 0 && places[j] < places[i] && length[j] + 1 > length[i]) {
        length[i] = length[j] + 1;
        before[i] = j;
      }
    }
    if (best == n || length[i] > length[best]) best = i;
  }
  std::vector<bool> taken(n, false);
  for (std::size_t i = best; i < n; i = before[i]) taken[i] = true;
  return taken;
}

// Shows the items in the menu from its place `first` on, in order, taking
// kept items again where taken_again says and making the others; the kept
// items not shown now are hidden.
void show_items(GtkWidget* menu, int first, const menu::Menu& items, std::vector<KeptItem>& kept, std::uint64_t now,
                const std::shared_ptr<const MenuActions>& actions, std::vector<GtkWidget*>& checks) {
  std::vector<int> places;
  for (const menu::MenuItem& entry : items) {
    KeptItem* k = kept_for(kept, entry);
    places.push_back(k != nullptr ? place_of(menu, k->widget) : -1);
  }
  const std::vector<bool> taken = taken_again(places);
  int after = first - 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const menu::MenuItem& entry = items[i];
    KeptItem* item = nullptr;
    if (taken[i]) {
      item = kept_for(kept, entry);
      update_item(item->widget, entry);
      gtk_widget_show(item->widget);
    } else {
      menu::MenuItem bare = entry;
      bare.children.clear();  // made below, kept as the submenu's own
      MadeItems made = make_items({bare}, actions);
      if (made.items.empty()) continue;
      gtk_menu_shell_insert(GTK_MENU_SHELL(menu), made.items.front(), after + 1);
      kept.push_back({.kind = entry.kind, .id = entry.id, .widget = made.items.front(), .shown_in = 0, .children = {}});
      item = &kept.back();
    }
    after = place_of(menu, item->widget);
    item->shown_in = now;
    if (entry.kind == menu::MenuItem::Kind::Check) checks.push_back(item->widget);
    if (entry.kind == menu::MenuItem::Kind::Submenu)
      show_items(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->widget)), 0, entry.children, item->children, now,
                 actions, checks);
  }
  for (KeptItem& k : kept)
    if (k.shown_in != now) gtk_widget_hide(k.widget);
}

std::size_t count_items(const std::vector<KeptItem>& kept) {
  std::size_t n = kept.size();
  for (const KeptItem& k : kept) n += count_items(k.children);
  return n;
}

// The list and place of the item hidden longest ago, at any depth; none
// when every item is shown.
std::optional<std::pair<std::vector<KeptItem>*, std::size_t>> hidden_longest(std::vector<KeptItem>& kept,
                                                                             std::uint64_t now) {
  std::optional<std::pair<std::vector<KeptItem>*, std::size_t>> found;
  std::uint64_t when = now;
  const auto look = [&](auto& self, std::vector<KeptItem>& list) -> void {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].shown_in < when) {
        found = std::pair{&list, i};
        when = list[i].shown_in;
      }
      self(self, list[i].children);
    }
  };
  look(look, kept);
  return found;
}

}  // namespace

std::expected<void, std::string> GtkTray::show_actions(const menu::Menu& items) {
  Impl& t = *impl_;
  const std::uint64_t now = ++t.rebuilds;
  t.shown_checks.clear();
  show_items(t.menu, FIRST_ACTION, items, t.kept, now, t.actions, t.shown_checks);
  while (count_items(t.kept) > MOST_ACTION_ITEMS) {
    const auto oldest = hidden_longest(t.kept, now);
    if (!oldest) break;  // all shown: a menu this size is what was asked for
    auto& [list, i] = *oldest;
    gtk_widget_destroy((*list)[i].widget);
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
  }
  return {};
}

void GtkTray::restore_ticks() { shell::restore_ticks(impl_->shown_checks); }

GtkWidget* GtkTray::menu() const { return impl_->menu; }

}  // namespace quorvane_lib::shell
