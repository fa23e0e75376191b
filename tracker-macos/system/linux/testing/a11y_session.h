#pragma once
// A private session bus for tests, on which the accessibility bus starts
// when a program first asks for it, and programs whose first line of output
// can be waited for. Everything started is ended with the object, as are the
// services the session bus started.

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system::testing {

// A started program whose standard output is read through a pipe.
struct Started {
  pid_t pid = 0;
  int out = -1;
};

// Starts a program with the current environment, its standard output piped
// back and its errors in the log file.
inline std::optional<Started> spawn_piped(const std::vector<std::string>& args, const std::string& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  return Started{pid, fds[0]};
}

// The program's next line of output, waiting at most 30 s for it.
inline std::optional<std::string> read_line(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string line;
  char c = 0;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) != 1 || ::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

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

class A11ySession {
 public:
  static bool available() { return installed("dbus-daemon") && std::filesystem::exists(LAUNCHER); }

  // Sets DBUS_SESSION_BUS_ADDRESS for this process. ready() tells whether
  // the bus came up.
  explicit A11ySession(std::string log) : log_(std::move(log)) {
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("GTK_A11Y");
    const auto bus = spawn_piped({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, log_);
    if (!bus) return;
    bus_ = bus->pid;
    const auto address = read_line(bus->out);
    ::close(bus->out);
    if (!address || address->empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ready_ = true;
  }

  ~A11ySession() {
    for (const Started& p : started_) {
      ::close(p.out);
      end(p.pid);
    }
    if (bus_ == 0) return;
    // The services the bus started (the accessibility bus's launcher, which
    // ends its own bus) are its children.
    for (pid_t service : children_of(bus_)) ::kill(service, SIGTERM);
    end(bus_);
  }

  A11ySession(const A11ySession&) = delete;
  A11ySession& operator=(const A11ySession&) = delete;

  bool ready() const { return ready_; }

  // Says on the accessibility bus that an assistive technology listens, as
  // a screen reader or the desktop's accessibility setting does: Chromium
  // looks once, when it starts, and offers its accessibility tree only
  // then. The bus is started for it if needed.
  bool enable_accessibility() {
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
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    g_clear_error(&error);
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // Starts a program and waits for its first line of output; its pid once
  // it wrote that line.
  std::optional<pid_t> start(const std::vector<std::string>& args, const std::string& first_line) {
    const auto program = spawn_piped(args, log_);
    if (!program) return std::nullopt;
    started_.push_back(*program);
    if (read_line(program->out) != first_line) return std::nullopt;
    return program->pid;
  }

  // Ends a program started here.
  void stop(pid_t pid) {
    std::erase_if(started_, [pid](const Started& p) {
      if (p.pid != pid) return false;
      ::close(p.out);
      end(p.pid);
      return true;
    });
  }

 private:
  static constexpr const char* LAUNCHER = "/usr/libexec/at-spi-bus-launcher";

  std::string log_;
  pid_t bus_ = 0;
  std::vector<Started> started_;
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
