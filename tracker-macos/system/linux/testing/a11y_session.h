#pragma once
// A private session bus for tests, on which the accessibility bus starts
// when a program first asks for it, and programs whose first line of output
// can be waited for. Everything started is ended with the object, as are the
// services the session bus started.

#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/session_bus_config.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_macos::linux_system::testing {

// The processes whose parent is the given one.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
    if (file == nullptr) continue;
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string stat(buffer, n);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// A session bus that is not to be had, for this process.
struct MissingBus {
  const char* name;
  std::optional<std::string> address;  // none: no session bus at all

  // Points DBUS_SESSION_BUS_ADDRESS at it.
  void use() const {
    if (address) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
};

// No session bus, and an address in the folder where none listens.
inline std::vector<MissingBus> missing_session_buses(const tracker_core::testing::TempFolder& folder) {
  return {{"no session bus", std::nullopt},
          {"a session bus that is not there", "unix:path=" + folder.file("no-bus")}};
}

// The services a test's session bus may start when asked: only those of
// the machine's named (by their bus names), and nothing else, so that a
// desktop's own services (a permission store, a portal, a keyring) never
// take the names a test's stand-ins own.
struct BusServices {
  std::vector<std::string> only;

  static BusServices none() { return {}; }
  static BusServices just(std::vector<std::string> names) { return {std::move(names)}; }
};

// A session bus of the test's own, its errors in the log;
// DBUS_SESSION_BUS_ADDRESS points at it. The services it started are ended
// with it.
class SessionBus {
 public:
  explicit SessionBus(const std::string& log = "/dev/null", const BusServices& services = BusServices::none())
      : bus_(command(services), {.collect = tracker_core::testing::Collect::Output, .log = log}) {
    if (const auto address = bus_.next_line()) address_ = *address;
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  ~SessionBus() {
    // They are its children (the accessibility bus's launcher, which ends
    // its own bus).
    if (bus_.started()) {
      for (pid_t service : children_of(bus_.pid())) ::kill(service, SIGTERM);
    }
  }

  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when it did not come up.
  const std::string& address() const { return address_; }

 private:
  static constexpr const char* MACHINE_SERVICES = "/usr/share/dbus-1/services";

  std::vector<std::string> command(const BusServices& services) {
    std::vector<std::string> args{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1"};
    const std::filesystem::path folder = config_.path() / "services";
    std::filesystem::create_directories(folder);
    std::error_code ec;
    for (const std::string& name : services.only) {
      const std::string file = name + ".service";
      std::filesystem::copy_file(std::filesystem::path(MACHINE_SERVICES) / file, folder / file, ec);
    }
    args.push_back("--config-file=" + tracker_core::testing::write_session_bus_config(config_.path(), folder).string());
    return args;
  }

  // Made before the bus, which reads its configuration from it.
  tracker_core::testing::TempFolder config_;
  tracker_core::testing::Child bus_;
  std::string address_;
};

// Whether the accessibility bus's launcher may be started for the ask, or
// only one already running is asked.
enum class Start { IfNeeded, No };

// Turns the desktop's accessibility switch on, on the session bus the
// environment names, as a screen reader or the desktop's setting does.
inline bool switch_accessibility_on(Start start) {
  GError* error = nullptr;
  GDBusConnection* session = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (session == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      start == Start::IfNeeded ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
      start == Start::IfNeeded ? 10'000 : 5'000, nullptr, &error);
  g_clear_error(&error);
  g_dbus_connection_close_sync(session, nullptr, nullptr);
  g_object_unref(session);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

class A11ySession {
 public:
  static bool available() {
    return tracker_core::testing::installed("dbus-daemon") && std::filesystem::exists(LAUNCHER);
  }

  // Sets DBUS_SESSION_BUS_ADDRESS for this process. ready() tells whether
  // the bus came up.
  explicit A11ySession(std::string log, const BusServices& services = BusServices::just({"org.a11y.Bus"}))
      : log_(std::move(log)) {
    // Whatever this process was told of an accessibility bus goes: the bus
    // and the programs started here find the one on the session's bus.
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("GTK_A11Y");
    bus_.emplace(log_, services);
  }

  A11ySession(const A11ySession&) = delete;
  A11ySession& operator=(const A11ySession&) = delete;

  bool ready() const { return !bus_->address().empty(); }

  // Says on the accessibility bus that an assistive technology listens, as
  // a screen reader or the desktop's accessibility setting does: Chromium
  // looks once, when it starts, and offers its accessibility tree only
  // then. The bus is started for it if needed.
  bool enable_accessibility() { return switch_accessibility_on(Start::IfNeeded); }

  // Starts a program and waits for its first line of output; its pid once
  // it wrote that line.
  std::optional<pid_t> start(const std::vector<std::string>& args, const std::string& first_line) {
    tracker_core::testing::Child& program =
        started_.emplace_back(args, tracker_core::testing::ChildOptions{
                                        .collect = tracker_core::testing::Collect::Output, .log = log_});
    if (program.next_line() != first_line) return std::nullopt;
    return program.pid();
  }

  // Ends a program started here.
  void stop(pid_t pid) {
    started_.remove_if([pid](const tracker_core::testing::Child& p) { return p.pid() == pid; });
  }

 private:
  static constexpr const char* LAUNCHER = "/usr/libexec/at-spi-bus-launcher";

  std::string log_;
  std::optional<SessionBus> bus_;
  // Ended before the bus: declared after it.
  std::list<tracker_core::testing::Child> started_;
};

}  // namespace tracker_macos::linux_system::testing
