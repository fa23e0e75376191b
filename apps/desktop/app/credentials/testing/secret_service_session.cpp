#include "apps/desktop/app/credentials/testing/secret_service_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tracker-core/testing/poll.h"

namespace quorvane_lib::credentials::testing {
namespace {

namespace fs = std::filesystem;

// A bus with no service folders: nothing is started on demand, so no
// password-less keyring and no prompt window can appear.
constexpr std::string_view BUS_CONFIG =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A non-empty password: an empty one creates no keyring at all.
constexpr std::string_view KEYRING_PASSWORD = "test-keyring-password";

// A hung daemon ends the test process rather than holding the whole run.
constexpr unsigned WATCHDOG_SECONDS = 60;

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  dirs += ":/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;   // when asked for
  int stdout_fd = -1;  // when asked for
};

enum class Pipe { None, Stdin, Stdout };

// Starts a program with exactly the given environment; its other standard
// streams go to `log`.
std::optional<Spawned> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, Pipe pipe,
                             const fs::path& log) {
  int fds[2] = {-1, -1};
  if (pipe != Pipe::None && ::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (pipe == Pipe::Stdin) posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  if (pipe == Pipe::Stdout) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);

  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Spawned out;
  const int rc = ::posix_spawn(&out.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe == Pipe::Stdin) {
    ::close(fds[0]);
    out.stdin_fd = fds[1];
  } else if (pipe == Pipe::Stdout) {
    ::close(fds[1]);
    out.stdout_fd = fds[0];
  }
  if (rc != 0) {
    if (out.stdin_fd >= 0) ::close(out.stdin_fd);
    if (out.stdout_fd >= 0) ::close(out.stdout_fd);
    return std::nullopt;
  }
  return out;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  wait_exit(pid);
  pid = -1;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

SecretServiceSession::SecretServiceSession(const fs::path& home) : home_(home) {
  ::alarm(WATCHDOG_SECONDS);
  start();
}

fs::path SecretServiceSession::keyring_folder() const { return home_ / ".local/share/keyrings"; }

void SecretServiceSession::start() {
  const auto bus_daemon = find_program("dbus-daemon");
  const auto keyring_daemon = find_program("gnome-keyring-daemon");
  const auto gdbus = find_program("gdbus");
  if (!bus_daemon || !keyring_daemon || !gdbus) {
    failure_ = "missing dbus-daemon, gnome-keyring-daemon or gdbus";
    return;
  }

  const fs::path config = home_ / "session-bus.conf";
  std::ofstream(config) << BUS_CONFIG;
  const fs::path log = home_ / "daemons.log";
  const fs::path& runtime = runtime_.path();

  const std::vector<std::string> base_env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + home_.string(),
      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
  };

  auto bus = spawn({*bus_daemon, "--config-file=" + config.string(), "--nofork", "--print-address=1"}, base_env,
                   Pipe::Stdout, log);
  if (!bus) {
    failure_ = "couldn't start dbus-daemon";
    return;
  }
  bus_pid_ = bus->pid;
  const std::string address = read_line(bus->stdout_fd);
  ::close(bus->stdout_fd);
  if (address.empty()) {
    failure_ = "dbus-daemon printed no address";
    return;
  }

  std::vector<std::string> env = base_env;
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

  auto keyring = spawn({*keyring_daemon, "--foreground", "--unlock", "--components=secrets"}, env, Pipe::Stdin, log);
  if (!keyring) {
    failure_ = "couldn't start gnome-keyring-daemon";
    return;
  }
  keyring_pid_ = keyring->pid;
  const ssize_t written = ::write(keyring->stdin_fd, KEYRING_PASSWORD.data(), KEYRING_PASSWORD.size());
  ::close(keyring->stdin_fd);
  if (written != static_cast<ssize_t>(KEYRING_PASSWORD.size())) {
    failure_ = "couldn't hand the keyring its password";
    return;
  }

  auto waiter =
      spawn({*gdbus, "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"}, env, Pipe::None, log);
  if (!waiter || wait_exit(waiter->pid) != 0) {
    failure_ = "the keyring daemon never took its name on the bus";
    return;
  }

  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_bus_address_ = old;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  bus_address_set_ = true;
}

SecretServiceSession::~SecretServiceSession() {
  if (bus_address_set_) {
    // Drop this process's connection before the bus goes, or GLib would end
    // the process when the bus closes under it.
    secret_service_disconnect();
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      GWeakRef weak;
      g_weak_ref_init(&weak, connection);
      // The shared connection ends the process when the bus vanishes first,
      // which a daemon of the session may make happen while this closes.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      // GLib hands out the same connection until its last reference goes;
      // some are dropped only by callbacks queued on the main context. A
      // later session in this process must get a new connection.
      tracker_core::testing::poll_until(
          [&] {
            GObject* still = static_cast<GObject*>(g_weak_ref_get(&weak));
            if (still) g_object_unref(still);
            return still == nullptr;
          },
          std::chrono::seconds(30),
          [](auto) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::yield();
          });
      g_weak_ref_clear(&weak);
    }
    if (old_bus_address_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  stop(keyring_pid_);
  stop(bus_pid_);
  ::alarm(0);
}

}  // namespace quorvane_lib::credentials::testing
