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

constexpr const char* SECRETS = "org.freedesktop.secrets";
constexpr const char* SECRETS_PATH = "/org/freedesktop/secrets";

// Owns what one D-Bus call gives back.
struct Reply {
  GVariant* value = nullptr;
  GError* error = nullptr;
  ~Reply() {
    if (value) g_variant_unref(value);
    if (error) g_error_free(error);
  }
  std::optional<std::string> failure(std::string_view what) const {
    if (value) return std::nullopt;
    return std::string(what) + ": " + (error && error->message ? error->message : "no answer");
  }
};

void call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
          const GVariantType* answer, Reply& out) {
  out.value = g_dbus_connection_call_sync(bus, SECRETS, path, interface, method, args, answer,
                                          G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &out.error);
}

}  // namespace

std::optional<std::string> SecretServiceSession::lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::string("no Secret Service: ") + (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  std::optional<std::string> failure;
  if (!collection) {
    failure = std::string("no default keyring: ") + (error ? error->message : "");
  } else {
    GList* objects = g_list_append(nullptr, collection);
    if (secret_service_lock_sync(service, objects, nullptr, nullptr, &error) < 1)
      failure = std::string("the keyring didn't lock: ") + (error ? error->message : "");
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return failure;
}

std::optional<std::string> SecretServiceSession::unlock_keyring() {
  // Unlocking through the Secret Service asks for a prompt, which this bus
  // cannot start; the keyring daemon's own interface takes the password
  // over a plain session instead, as its login module does.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = std::string("no session bus: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return why;
  }
  std::optional<std::string> failure;
  Reply alias, session, unlocked, closed;
  call(bus, SECRETS_PATH, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
       G_VARIANT_TYPE("(o)"), alias);
  call(bus, SECRETS_PATH, "org.freedesktop.Secret.Service", "OpenSession",
       g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), session);
  if ((failure = alias.failure("no default keyring")) || (failure = session.failure("no plain session"))) {
    g_object_unref(bus);
    return failure;
  }
  const char* collection = nullptr;
  const char* session_path = nullptr;
  g_variant_get(alias.value, "(&o)", &collection);
  g_variant_get(session.value, "(v&o)", nullptr, &session_path);
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, KEYRING_PASSWORD.data(),
                                                 KEYRING_PASSWORD.size(), sizeof(char));
  GVariant* no_parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, sizeof(char));
  call(bus, SECRETS_PATH, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
       g_variant_new("(o(o@ay@ays))", collection, session_path, no_parameters, password, "text/plain"), nullptr,
       unlocked);
  failure = unlocked.failure("the keyring didn't unlock");
  call(bus, session_path, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, closed);
  g_object_unref(bus);
  return failure;
}

SecretServiceSession::SecretServiceSession(const fs::path& home, tracker_core::testing::BusUsers users)
    : home_(home), users_(users) {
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
  const fs::path config = tracker_core::testing::write_session_bus_config(home_, std::nullopt, users_);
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

  keyring_env_ = base_env;
  keyring_env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  if ((failure_ = start_keyring())) return;

  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_bus_address_ = old;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  bus_address_set_ = true;
}

std::optional<std::string> SecretServiceSession::start_keyring() {
  if (keyring_) return "a keyring daemon runs already";
  const auto keyring_daemon = find_program("gnome-keyring-daemon");
  const auto gdbus = find_program("gdbus");
  if (!keyring_daemon || !gdbus) return "missing gnome-keyring-daemon or gdbus";
  const fs::path log = home_ / "daemons.log";
  keyring_.emplace(std::vector<std::string>{*keyring_daemon, "--foreground", "--unlock", "--components=secrets"},
                   ChildOptions{.env = keyring_env_, .log = log, .input = Input::Pipe});
  if (!keyring_->started()) return "couldn't start gnome-keyring-daemon";
  if (!keyring_->send_input(KEYRING_PASSWORD)) return "couldn't hand the keyring its password";
  if (tracker_core::testing::run({*gdbus, "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"},
                                 {.env = keyring_env_, .log = log}) != 0)
    return "the keyring daemon never took its name on the bus";
  return std::nullopt;
}

std::optional<std::string> SecretServiceSession::restart_keyring() {
  if (!keyring_) return "no keyring daemon runs";
  // Killed, as a crash or an out-of-memory kill ends it: it leaves nothing
  // behind for its successor but the keyring files.
  keyring_->kill(SIGKILL);
  keyring_.reset();
  return start_keyring();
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
