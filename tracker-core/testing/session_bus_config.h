#pragma once
// A session bus of a test's own that starts no service of the machine's:
// the session bus's usual rules, and no service folder but the one given
// (none without one), so nothing the test did not ask for (a keyring that
// prompts on the display, a desktop portal) can be started on demand.
// Only its own user joins it, unless a test's compositor runs as another
// (the tests run as root, a compositor refuses to) and serves on it.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tracker_core::testing {

enum class BusUsers { Own, Any };

inline std::string session_bus_config(const std::optional<std::filesystem::path>& services = std::nullopt,
                                      BusUsers users = BusUsers::Own) {
  const std::string folder = services ? "  <servicedir>" + services->string() + "</servicedir>\n" : "";
  const std::string any = users == BusUsers::Any ? "    <allow user=\"*\"/>\n" : "";
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
)" + folder + R"(  <policy context="default">
)" + any + R"(    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Writes that configuration into the folder; the file's path.
inline std::filesystem::path write_session_bus_config(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& services = std::nullopt,
    BusUsers users = BusUsers::Own) {
  const std::filesystem::path file = folder / "session-bus.conf";
  std::ofstream(file, std::ios::trunc) << session_bus_config(services, users);
  return file;
}

}  // namespace tracker_core::testing
