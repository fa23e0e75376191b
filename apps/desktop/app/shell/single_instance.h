#pragma once
// One running instance per user. The first launch holds a lock file in a
// folder private to the user and listens on a Unix socket beside it; a
// later launch finds the lock taken, asks the first over the socket to show
// its window and ends. A first that is quitting says so instead, and the
// later launch waits for it to end and runs in its place. No session bus is
// needed. The first answers only peers of its own user. Until it is up
// (its loop answers requests) the first says it is coming up, so that a
// later launch can tell a program still starting from one that hangs.
//
// A socket's path has room for 107 bytes. When the folder is too deep for
// that, the socket goes to a short folder private to the user instead,
// "/tmp/quorvane-<uid>/<hash of the folder>", so that the guard still holds
// for a home or state folder with a long path.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace quorvane_lib::shell {

class SingleInstance {
 public:
  static constexpr const char* LOCK_FILE = "instance.lock";
  static constexpr const char* SOCKET_FILE = "instance.sock";
  // Locked by the first while it is coming up.
  static constexpr const char* STARTING_FILE = "instance.starting";
  static constexpr const char* SHORT_ROOT = "/tmp";

  enum class Role { First, Second };

  // Makes the folder (private to the user) and takes the lock, or finds it
  // taken. Fails when the folder, the lock or the socket cannot be had.
  // `short_root` is where the socket goes when the folder is too deep.
  static std::expected<SingleInstance, std::string> claim(const std::filesystem::path& folder,
                                                          const std::filesystem::path& short_root = SHORT_ROOT);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // Where the first listens (or would): in the folder, or the short one.
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // First: the socket to watch for readiness (non-blocking).
  int listen_fd() const { return listen_fd_; }
  // What the first did with a request.
  enum class Taken { Nothing, Show, Quitting };
  // First: takes one waiting request and answers it: Show when it came from
  // this user and asked for the window (the caller shows it), Quitting when
  // this instance is on its way out and said so; Nothing when no request was
  // waiting or it was no request. Never blocks for long: a peer gets a
  // second to say what it wants.
  Taken take_request(bool quitting = false);
  // First: it is up, and answers requests from now on.
  void mark_up();

  // Second: whether the first says it is still coming up (it has not
  // reached mark_up). One that ended, or is up, does not.
  bool coming_up() const;

  // How long a later launch waits in all for the first to answer; a first
  // that is still starting may not have its socket yet.
  static constexpr std::chrono::milliseconds ANSWER_WAIT{10'000};
  // How the first answered.
  enum class Answer { Shown, Quitting, Gone };
  // Second: asks the first to show its window and waits for its answer, at
  // most `wait` in all, connecting included: a first that has stopped (a
  // hung program) takes no request, and once its queue is full a connection
  // would wait for it for ever. Quitting: it is on its way out; Gone: it
  // ended meanwhile (the lock is free); an error: it didn't answer.
  std::expected<Answer, std::string> ask_to_show(std::chrono::milliseconds wait = ANSWER_WAIT) const;

 private:
  SingleInstance() = default;

  Role role_ = Role::First;
  std::filesystem::path socket_path_;
  std::filesystem::path starting_path_;
  // The socket is in the short folder, which the first removes with it.
  bool own_socket_folder_ = false;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  // First: holds the lock on the starting file until it is up.
  int starting_fd_ = -1;
};

}  // namespace quorvane_lib::shell
