#include "tracker-macos/mac_impl/startup.h"

namespace tracker_macos::mac_impl::startup {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// True when the last component's extension is exactly "app"; a name that
// only starts with a dot has no extension.
bool is_bundle(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app";
}

bool registered(LoginItemStatus status) {
  return status == LoginItemStatus::Enabled || status == LoginItemStatus::RequiresApproval;
}

}  // namespace

std::string startup_command(std::string_view executable) {
  std::string_view path = without_trailing_slashes(executable);
  while (!path.empty() && path != "/") {
    if (is_bundle(path)) return std::string(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) break;
    path = without_trailing_slashes(path.substr(0, slash == 0 ? 1 : slash));
  }
  return std::string(executable);
}

StartupEntry startup_entry(MacSystem& system) {
  const LoginItemStatus status = system.login_item_status();
  StartupEntry entry;
  if (registered(status)) {
    if (const auto exe = system.executable_path()) entry.command = startup_command(*exe);
  }
  entry.needs_approval = status == LoginItemStatus::RequiresApproval;
  return entry;
}

std::optional<std::string> set_startup_command(MacSystem& system, std::string_view) {
  if (registered(system.login_item_status())) return std::nullopt;
  if (auto done = system.register_login_item(); !done) return done.error();
  return std::nullopt;
}

std::optional<std::string> remove_startup(MacSystem& system) {
  if (system.login_item_status() == LoginItemStatus::NotRegistered) return std::nullopt;
  if (auto done = system.unregister_login_item(); !done) return done.error();
  return std::nullopt;
}

void approve_startup(MacSystem& system) {
  if (system.login_item_status() == LoginItemStatus::RequiresApproval) system.open_login_items_settings();
}

}  // namespace tracker_macos::mac_impl::startup
