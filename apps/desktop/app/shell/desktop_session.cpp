#include "apps/desktop/app/shell/desktop_session.h"

#include <cstdlib>

namespace quorvane_lib::shell {

namespace {

bool set(const Environment& env, std::string_view name) {
  const auto value = env(name);
  return value && !value->empty();
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Session session_of(const Environment& env) {
  const bool wayland = set(env, "WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland";
  if (!wayland) return Session::X11;
  return set(env, "DISPLAY") ? Session::WaylandWithX11 : Session::WaylandOnly;
}

std::optional<std::string_view> toolkit_backends(const Environment& env) {
  if (set(env, "GDK_BACKEND")) return std::nullopt;
  if (session_of(env) == Session::WaylandWithX11) return "x11";
  return std::nullopt;
}

}  // namespace quorvane_lib::shell
