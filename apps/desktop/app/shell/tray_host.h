#pragma once
// Whether any panel shows StatusNotifier items, such as the tray icon: the
// desktop's watcher (org.kde.StatusNotifierWatcher on the session bus) says
// whether a host registered with it, and tells when that changes. A bare X
// session, or a desktop without a tray extension, has no watcher or no host:
// the icon is then nowhere to be seen, and a hidden window could not be
// brought back from it.

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace quorvane_lib::shell {

class TrayHost {
 public:
  // Main thread. Watches the watcher on the connection, which it keeps a
  // reference of; none: no host, ever. Replies and changes arrive through
  // the default main context.
  explicit TrayHost(GDBusConnection* connection);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Any thread.
  bool present() const;
  // Called on the main thread whenever present() changes.
  void on_change(std::function<void(bool present)> changed);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shell
