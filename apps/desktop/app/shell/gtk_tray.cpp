#include "apps/desktop/app/shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <deque>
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
// How many replaced sets of action items stay, hidden, to answer a panel
// that still shows one of them.
constexpr std::size_t RETIRED_KEPT = 3;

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
  MadeItems shown;  // the action items
  // Action items replaced since, newest last: hidden but still in the menu.
  // A panel may hold the menu it read before and send a click for one of
  // them; the click then reaches the program, which answers it as it answers
  // any click that came too late (mostly a refusal the window shows),
  // instead of being dropped unseen by the menu's exporter.
  std::deque<std::vector<GtkWidget*>> retired;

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

std::expected<void, std::string> GtkTray::show_actions(const menu::Menu& items) {
  Impl& t = *impl_;
  for (GtkWidget* w : t.shown.items) gtk_widget_hide(w);
  if (!t.shown.items.empty()) t.retired.push_back(std::move(t.shown.items));
  t.shown = {};
  while (t.retired.size() > RETIRED_KEPT) {
    for (GtkWidget* w : t.retired.front()) gtk_widget_destroy(w);
    t.retired.pop_front();
  }
  MadeItems made = make_items(items, t.actions);
  int position = FIRST_ACTION;
  for (GtkWidget* w : made.items) gtk_menu_shell_insert(GTK_MENU_SHELL(t.menu), w, position++);
  t.shown = std::move(made);
  return {};
}

void GtkTray::restore_ticks() { shell::restore_ticks(impl_->shown.checks); }

GtkWidget* GtkTray::menu() const { return impl_->menu; }

}  // namespace quorvane_lib::shell
