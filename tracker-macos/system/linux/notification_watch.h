#pragma once
// Whether a desktop notification may be on screen, for desktops that draw
// notifications themselves and don't say where (wlroots compositors' daemons
// on their layers). Every notification goes through the session bus's
// org.freedesktop.Notifications: a monitoring connection of its own sees
// each Notify call and its answer (the notification's id), and each
// NotificationClosed signal. A notification counts as shown from its Notify
// call until it is closed, or its daemon leaves the bus.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tracker-core/clock.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;

namespace tracker_macos::linux_system {

class NotificationWatch {
 public:
  // A Notify call that was never answered shows nothing after this long
  // (the bus gives its sender up after 25 s).
  static constexpr std::int64_t UNANSWERED_NS = 60'000'000'000;
  // A bus that could not be watched is tried again after this long.
  static constexpr std::int64_t RETRY_NS = 30'000'000'000;

  explicit NotificationWatch(const tracker_core::Clock& clock = tracker_core::SystemClock::instance())
      : clock_(clock) {}
  ~NotificationWatch();
  NotificationWatch(const NotificationWatch&) = delete;
  NotificationWatch& operator=(const NotificationWatch&) = delete;

  // Starts watching the session bus, when not yet watching; whether it
  // watches (the first failure is logged). Without a session bus no
  // notification can be sent either.
  bool start();
  // Whether a notification may be on screen now.
  bool shown();

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, int incoming, void* self);
  void take(GDBusMessage* message);

  const tracker_core::Clock& clock_;
  std::mutex mutex_;
  std::shared_ptr<GDBusConnection> bus_;
  unsigned filter_id_ = 0;
  bool logged_ = false;
  bool tried_ = false;
  std::int64_t next_try_ns_ = 0;  // monotonic
  // Notify calls waiting for their answer: (sender, serial) to the time seen.
  std::map<std::pair<std::string, std::uint32_t>, std::int64_t> asked_;
  std::set<std::uint32_t> open_;  // ids of notifications not closed
};

}  // namespace tracker_macos::linux_system
