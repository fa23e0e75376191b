#include "apps/desktop/app/credentials/testing/secret_service_session.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/session_bus_config.h"

namespace quorvane_lib::credentials::testing {
namespace {

namespace fs = std::filesystem;
using tracker_core::testing::ChildOptions;
using tracker_core::testing::Collect;
using tracker_core::testing::find_program;
using tracker_core::testing::Input;

// A non-empty password: an empty one creates no keyring at all.
constexpr std::string_view KEYRING_PASSWORD = "test-keyring-password";

// A hung daemon ends the test process rather than holding the whole run.
constexpr unsigned WATCHDOG_SECONDS = 60;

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

  // Nothing is started on demand: no password-less keyring, no prompt.
  const fs::path config = tracker_core::testing::write_session_bus_config(home_);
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

  bus_.emplace(std::vector<std::string>{*bus_daemon, "--config-file=" + config.string(), "--nofork",
                                        "--print-address=1"},
               ChildOptions{.env = base_env, .collect = Collect::Output, .log = log});
  if (!bus_->started()) {
    failure_ = "couldn't start dbus-daemon";
    return;
  }
  const std::string address = bus_->next_line().value_or("");
  if (address.empty()) {
    failure_ = "dbus-daemon printed no address";
    return;
  }

  std::vector<std::string> env = base_env;
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

  keyring_.emplace(std::vector<std::string>{*keyring_daemon, "--foreground", "--unlock", "--components=secrets"},
                   ChildOptions{.env = env, .log = log, .input = Input::Pipe});
  if (!keyring_->started()) {
    failure_ = "couldn't start gnome-keyring-daemon";
    return;
  }
  if (!keyring_->send_input(KEYRING_PASSWORD)) {
    failure_ = "couldn't hand the keyring its password";
    return;
  }

  if (tracker_core::testing::run({*gdbus, "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"},
                                 {.env = env, .log = log}) != 0) {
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
  keyring_.reset();
  bus_.reset();
  ::alarm(0);
}

}  // namespace quorvane_lib::credentials::testing
