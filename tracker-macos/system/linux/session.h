#pragma once
// The login session from logind over the system bus: whether this
// session's screen is locked (its locked hint) and whether it is the active
// session of its seat, and the power-off announcement, heard through
// PrepareForShutdown while a delay inhibitor holds the power-off back until
// the handler has run. Every call waits at most half a second.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tracker-macos/mac_system.h"
#include "tracker-macos/system/linux/dbus.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tracker_macos::linux_system::session {

class Logind {
 public:
  Logind();
  ~Logind();
  Logind(const Logind&) = delete;
  Logind& operator=(const Logind&) = delete;

  // None without a system bus, logind or a session of this user.
  std::optional<SessionInfo> current();
  // The handler runs on a thread of its own when power-off is announced;
  // a second handler is not taken.
  void on_power_off(std::function<void()> handler);

  struct PowerWatch;

 private:
  GDBusConnection* bus();
  std::optional<std::string> session_path(GDBusConnection* bus);

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::int64_t next_try_ns_ = 0;
  std::optional<std::string> path_;
  std::unique_ptr<PowerWatch> power_watch_;
  std::unique_ptr<dbus::Loop> power_loop_;
};

}  // namespace tracker_macos::linux_system::session
