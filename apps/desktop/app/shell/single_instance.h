#pragma once
// One running instance per user. The first launch holds a lock file in a
// folder private to the user and listens on a Unix socket beside it; a
// later launch finds the lock taken, asks the first over the socket to show
// its window and ends. No session bus is needed. The first answers only
// peers of its own user.

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane_lib::shell {

class SingleInstance {
 public:
  static constexpr const char* LOCK_FILE = "instance.lock";
  static constexpr const char* SOCKET_FILE = "instance.sock";

  enum class Role { First, Second };

  // Makes the folder (private to the user) and takes the lock, or finds it
  // taken. Fails when the folder, the lock or the socket cannot be had.
  static std::expected<SingleInstance, std::string> claim(const std::filesystem::path& folder);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }

  // First: the socket to watch for readiness (non-blocking).
  int listen_fd() const { return listen_fd_; }
  // First: takes one waiting request; true when it came from this user and
  // asked for the window. Never blocks for long: a peer gets a second to
  // say what it wants.
  bool take_request();

  // Second: asks the first to show its window and waits for its answer (it
  // may still be starting: tried for a few seconds).
  std::expected<void, std::string> ask_to_show() const;

 private:
  SingleInstance() = default;

  Role role_ = Role::First;
  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace quorvane_lib::shell
