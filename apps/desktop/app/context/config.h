#pragma once
// The application's static configuration, compiled in: its identity, the
// main window, the page's content-security policy, the bundle icons, the
// updater's settings and what the page may ask of the window shell itself.
// Deployment values (identity, window size, updater key) are build settings.

#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/app/context/assets.h"

namespace quorvane_lib::context {

struct Identity {
  std::string_view product_name;  // the main window's title; the page's title too
  std::string_view identifier;    // names the per-user data, cache and log folders
  std::string_view version;
  std::string_view description;
  std::string_view package_name;
};

const Identity& identity();

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct LogicalPoint {
  int x;
  int y;
};

// The one window declared up front. It starts hidden: the page shows it
// once it has drawn its first status.
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // an embedded page, relative to the page's root
  std::string_view title;
  int width;  // logical pixels
  int height;
  bool centred;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool visible;
  bool focus;
  bool decorations;
  TitleBarStyle title_bar;
  bool hidden_title;
  LogicalPoint window_buttons;  // from the window's top left corner
  bool shadow;
  // Off, so the page's timers keep time while the window is hidden.
  bool background_throttling;
};

const WindowConfig& main_window();

// The bundle's icons, in order.
std::span<const std::string_view> bundle_icons();

struct UpdaterConfig {
  // Base64 of a minisign public-key file; verifies downloaded packages.
  std::string_view pubkey;
  std::string_view windows_install_mode;
};

const UpdaterConfig& updater();

// The shell's own local IPC origin, the one place the page may connect to.
inline constexpr std::string_view IPC_ORIGIN = "ipc://localhost";

// The page's policy before any script hashes are added.
std::string_view content_security_policy();

// The policy to serve with an asset: an HTML document also allows the
// embedded scripts by their hashes, so no other script (an injected inline
// one, say) can run.
std::string content_security_policy_for(const EmbeddedAsset& asset);

// Whether a window may call one of the shell's own commands (the names of
// "shellCommands" in the page's command table). The application's own
// commands need no grant.
bool page_may_call(std::string_view window_label, std::string_view shell_command);

}  // namespace quorvane_lib::context
