#pragma once
// A real Secret Service for tests: a private session bus from which nothing
// can be auto-started, and a keyring daemon on it unlocked with a password,
// its files under a temporary home. The test process talks to that bus for
// the life of the object; nothing reaches the user's own bus or keyring, and
// no unlock prompt can open.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/session_bus_config.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::credentials::testing {

class SecretServiceSession {
 public:
  // `home` is the temporary folder that becomes the daemon's home. Any
  // user may join the bus with BusUsers::Any (a compositor run as another).
  explicit SecretServiceSession(const std::filesystem::path& home,
                                tracker_core::testing::BusUsers users = tracker_core::testing::BusUsers::Own);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Why the session could not start; none when it runs. A machine without
  // the keyring daemon gives a reason that starts with "missing".
  const std::optional<std::string>& failure() const { return failure_; }
  // Where the daemon keeps its keyring files.
  std::filesystem::path keyring_folder() const;

  // Locks the default keyring, as the desktop does on a timer or at a
  // screen lock; unlocks it with its password, as signing in does. Why a
  // step failed, or none.
  std::optional<std::string> lock_keyring();
  std::optional<std::string> unlock_keyring();
  // Ends the keyring daemon: the bus stays, with no Secret Service on it.
  void stop_keyring() { keyring_.reset(); }
  // Starts the keyring daemon again after stop_keyring, on the same bus and
  // files, unlocked, as a login does that starts it after other programs.
  // Why it failed, or none.
  std::optional<std::string> start_keyring();
  // Kills the keyring daemon and starts a new one on the same bus and
  // files, unlocked again, as a desktop does when the daemon died. Why it
  // failed, or none.
  std::optional<std::string> restart_keyring();

 private:
  void start();

  std::filesystem::path home_;
  tracker_core::testing::BusUsers users_;
  // The daemon's runtime folder, where it keeps its control socket.
  tracker_core::testing::TempFolder runtime_{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::optional<std::string> failure_;
  std::optional<tracker_core::testing::Child> bus_;
  std::optional<tracker_core::testing::Child> keyring_;
  std::vector<std::string> keyring_env_;
  std::optional<std::string> old_bus_address_;
  bool bus_address_set_ = false;
};

}  // namespace quorvane_lib::credentials::testing
