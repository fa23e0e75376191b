#include "apps/desktop/app/shell/desktop_session.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvane_lib::shell {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> vars;
  std::optional<std::string_view> backends;
};

TEST(DesktopSession, TheWindowJoinsItsGrabsOnXWhereWaylandHasAnXServer) {
  const Case cases[] = {
      {"an X session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, std::nullopt},
      {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "x11"},
      {"Wayland said by the session type only", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "x11"},
      {"Wayland without an X server", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, std::nullopt},
      {"the person's own backend",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Environment env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.vars.find(std::string(name));
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(toolkit_backends(env), c.backends) << c.name;
  }
}

}  // namespace
}  // namespace quorvane_lib::shell
