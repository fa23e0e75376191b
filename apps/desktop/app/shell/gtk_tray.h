#pragma once
// The tray icon over the StatusNotifier interface (libayatana-appindicator):
// the icon "main" with its image per phase and the tray's menu, exported on
// the session bus for the desktop's panel to show. The panel reads the
// images as files, so they are written into a folder of the program's own
// at start.
//
// StatusNotifier items have no tooltip of their own here: the tooltip text
// goes into the item's title, which panels show on hover or beside the
// icon's name; the item's label (text drawn next to the icon in the panel)
// stays empty.

#include <expected>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/tray/tray.h"

typedef struct _GtkWidget GtkWidget;

namespace quorvane_lib::shell {

// The image files, by phase ("in_meeting" shares the working image).
std::string_view tray_image_name(tracker_core::Phase phase);

class GtkTray final : public tray::TrayIcon {
 public:
  // Main thread, after gtk_init. Writes the images into icon_folder (made
  // private if missing), builds the fixed menu and the icon with the
  // not-working image and the title "Quorvane". Fails without a session
  // bus or when the images cannot be written. Every click of the menu
  // reaches clicked with the item's id, on the main thread.
  static std::expected<std::unique_ptr<GtkTray>, std::string> create(ShellPort& shell,
                                                                     const std::filesystem::path& icon_folder,
                                                                     std::function<void(std::string_view id)> clicked);
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // From any thread: carried out on the main thread.
  void set_status_text(const std::string& text) override;
  void set_quit_text(const std::string& text) override;
  std::expected<void, std::string> set_tooltip(const std::string& text) override;
  std::expected<void, std::string> set_image(tracker_core::Phase phase) override;
  // The most action items the menu holds, submenus' items and those kept
  // hidden for late clicks counted: a panel reads the whole menu at every
  // change. More are held only while that many are shown.
  static constexpr std::size_t MOST_ACTION_ITEMS = 48;

  // Main thread.
  std::expected<void, std::string> show_actions(const menu::Menu& items) override;
  void restore_ticks() override;

  // The menu the icon exports (a GtkMenu).
  GtkWidget* menu() const;

  struct Impl;

 private:
  explicit GtkTray(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shell
