#include "apps/desktop/app/context/config.h"

#include "apps/desktop/app/context/build_settings.h"

namespace quorvane_lib::context {

const Identity& identity() {
  static constexpr Identity IDENTITY{
      .product_name = QUORVANE_PRODUCT_NAME,
      .identifier = QUORVANE_IDENTIFIER,
      .version = QUORVANE_VERSION,
      .description = QUORVANE_DESCRIPTION,
      .package_name = QUORVANE_PACKAGE_NAME,
  };
  return IDENTITY;
}

const WindowConfig& main_window() {
  static constexpr WindowConfig MAIN{
      .label = "main",
      .url = "index.html",
      .title = QUORVANE_PRODUCT_NAME,
      .width = QUORVANE_WINDOW_WIDTH,
      .height = QUORVANE_WINDOW_HEIGHT,
      .centred = true,
      .resizable = false,
      .maximizable = false,
      .minimizable = true,
      .closable = true,
      .visible = false,
      .focus = true,
      .decorations = true,
      .title_bar = TitleBarStyle::Overlay,
      .hidden_title = true,
      .window_buttons = {14, 20},
      .shadow = true,
      .background_throttling = false,
  };
  return MAIN;
}

std::span<const std::string_view> bundle_icons() {
  static constexpr std::string_view ICONS[] = {
      "icons/32x32.png",
      "icons/128x128.png",
      "icons/128x128@2x.png",
      "icons/icon.icns",
  };
  return ICONS;
}

const UpdaterConfig& updater() {
  static constexpr UpdaterConfig UPDATER{
      .pubkey = QUORVANE_UPDATER_PUBKEY,
      .windows_install_mode = "passive",
  };
  return UPDATER;
}

std::string_view content_security_policy() {
  static const std::string POLICY =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: " +
      std::string(IPC_ORIGIN);
  return POLICY;
}

std::string content_security_policy_for(const EmbeddedAsset& asset) {
  std::string policy(content_security_policy());
  if (!asset.content_type.starts_with("text/html")) return policy;
  policy += "; script-src 'self'";
  for (std::string_view hash : script_hashes()) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

bool page_may_call(std::string_view window_label, std::string_view shell_command) {
  struct Grant {
    std::string_view command;
    bool main;
    bool note;
  };
  // Everything else the shell offers (moving, sizing and closing windows,
  // menus, the tray, notifications, hot keys, opening addresses, the
  // updater) the program does itself through its own commands.
  static constexpr Grant GRANTS[] = {
      {"shell:listen", true, true},
      {"shell:unlisten", true, true},
      {"shell:set_theme", true, true},
      {"shell:start_dragging", true, true},
      // The shell's double-click on a drag region; the quick-note window
      // never toggles maximize.
      {"shell:toggle_maximize", true, false},
      // Only the note takes pictures: the main window's page never reads
      // the clipboard.
      {"shell:clipboard_picture", false, true},
  };
  for (const Grant& grant : GRANTS) {
    if (grant.command != shell_command) continue;
    if (window_label == "main") return grant.main;
    if (window_label == "note") return grant.note;
    return false;
  }
  return false;
}

}  // namespace quorvane_lib::context
