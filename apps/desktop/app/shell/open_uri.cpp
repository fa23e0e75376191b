#include "apps/desktop/app/shell/open_uri.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include "tracker-core/file.h"

namespace quorvane_lib::shell {
namespace {

// Runs in the started program's process before it execs: only calls safe
// after a fork.
void restore_umask(gpointer mask) { ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(mask))); }

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri) {
  const std::string address(uri);
  GError* error = nullptr;
  bool opened = false;
  GAppInfo* app = nullptr;
  if (char* scheme = g_uri_parse_scheme(address.c_str())) {
    app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  const auto mask = tracker_core::file::started_umask();
  if (app != nullptr && mask && G_IS_DESKTOP_APP_INFO(app)) {
    GList uris{};
    uris.data = const_cast<char*>(address.c_str());
    opened = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                       restore_umask, GUINT_TO_POINTER(*mask), nullptr, nullptr,
                                                       &error) != FALSE;
  } else {
    // No mask to put back, or no program of the desktop's own: GLib's
    // choice, as it makes it.
    opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error) != FALSE;
  }
  if (app != nullptr) g_object_unref(app);
  if (opened) return {};
  std::string why = error ? error->message : "no program opens it";
  if (error) g_error_free(error);
  return std::unexpected(why);
}

}  // namespace quorvane_lib::shell
