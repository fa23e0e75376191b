#include "apps/desktop/app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>
#include <utility>

#include "tracker-core/file.h"

namespace quorvane_lib::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SHOW = "show\n";
constexpr std::string_view DONE = "ok\n";
constexpr std::string_view QUITTING = "quitting\n";
// Between two tries to reach a first that is still starting, which has not
// bound its socket yet.
constexpr std::chrono::milliseconds CONNECT_GAP{100};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fits(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); }

std::expected<sockaddr_un, std::string> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (!fits(path)) return std::unexpected("the socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// The short folder of an instance folder too deep for a socket: one per
// user, and in it one per instance folder, named by a hash of its path
// (FNV-1a), so that each home keeps a guard of its own.
fs::path short_folder(const fs::path& folder, const fs::path& short_root) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : folder.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return short_root / ("quorvane-" + std::to_string(::geteuid())) / name;
}

// The folder must be the user's own and closed to everyone else: a socket
// in a folder others can write to could be swapped for theirs.
std::expected<void, std::string> check_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("Couldn't read the instance folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected("the instance folder " + folder.string() + " is not private to this user");
  return {};
}

void set_timeout(int fd, std::chrono::milliseconds time) {
  // No time at all would mean no limit.
  time = std::max(time, std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(time.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the expected text or a mismatch, end or time-out.
bool read_exactly(int fd, std::string_view expected) {
  std::string got;
  char buffer[16];
  while (got.size() < expected.size()) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    if (!expected.starts_with(got)) return false;
  }
  return true;
}

// Reads a line that is one of the texts: its index, or none on a mismatch,
// end or time-out.
std::optional<std::size_t> read_one_of(int fd, std::initializer_list<std::string_view> texts) {
  std::string got;
  char c = 0;
  while (got.size() < 32) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return std::nullopt;
    got.push_back(c);
    if (c != '\n') continue;
    std::size_t i = 0;
    for (const std::string_view text : texts) {
      if (got == text) return i;
      ++i;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A lock on the whole of a file, of the file's open description rather
// than of the process: a test of it (F_OFD_GETLK) doesn't take it, so it
// can't keep a first from taking it meanwhile.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Whether no one holds the lock on fd now (it is tried and let go at once).
bool lock_free(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
  (void)::flock(fd, LOCK_UN);
  return true;
}

}  // namespace

std::expected<SingleInstance, std::string> SingleInstance::claim(const fs::path& folder, const fs::path& short_root) {
  namespace file = tracker_core::file;
  // A folder that was there open to others is refused below, not closed up:
  // it may hold what they put there.
  if (!file::status(folder, file::Follow::No)) {
    if (auto made = file::make_private_folder(folder); !made)
      return std::unexpected("Couldn't make the instance folder " + folder.string());
  }
  if (auto ok = check_folder(folder); !ok) return std::unexpected(ok.error());

  SingleInstance instance;
  instance.socket_path_ = folder / SOCKET_FILE;
  instance.starting_path_ = folder / STARTING_FILE;
  if (!fits(instance.socket_path_)) {
    instance.socket_path_ = short_folder(folder, short_root) / SOCKET_FILE;
    instance.own_socket_folder_ = true;
  }
  auto addr = address_of(instance.socket_path_);
  if (!addr) return std::unexpected(addr.error());

  instance.lock_fd_ = ::open((folder / LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance.lock_fd_ < 0) return std::unexpected(errno_text("Couldn't open the instance lock"));
  if (::flock(instance.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("Couldn't take the instance lock"));
    instance.role_ = Role::Second;
    return instance;
  }
  // Without it (a file system without such locks, say) later launches just
  // aren't told that this one is coming up.
  instance.starting_fd_ = ::open(instance.starting_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance.starting_fd_ >= 0) {
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(instance.starting_fd_, F_OFD_SETLK, &lock) != 0) ::close(std::exchange(instance.starting_fd_, -1));
  }

  if (instance.own_socket_folder_) {
    // Both levels are checked: /tmp is shared, and a folder someone else
    // made there first is not ours to listen in.
    const fs::path socket_folder = instance.socket_path_.parent_path();
    if (auto made = file::make_private_folder(socket_folder); !made)
      return std::unexpected("Couldn't make the instance folder " + socket_folder.string());
    for (const fs::path& f : {socket_folder.parent_path(), socket_folder}) {
      if (auto ok = check_folder(f); !ok) return std::unexpected(ok.error());
    }
  }

  // The lock is ours, so a socket file left there belongs to an instance
  // that has ended.
  const fs::path& socket_path = instance.socket_path_;
  ::unlink(socket_path.c_str());
  instance.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (instance.listen_fd_ < 0) return std::unexpected(errno_text("Couldn't make the instance socket"));
  if (::bind(instance.listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(errno_text("Couldn't bind the instance socket"));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(instance.listen_fd_, 8) != 0) return std::unexpected(errno_text("Couldn't listen on the instance socket"));
  return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_),
      socket_path_(std::move(other.socket_path_)),
      starting_path_(std::move(other.starting_path_)),
      own_socket_folder_(other.own_socket_folder_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      starting_fd_(std::exchange(other.starting_fd_, -1)) {}

SingleInstance::~SingleInstance() {
  if (starting_fd_ >= 0) ::close(starting_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    // Still under the lock, so no later first can be using it yet.
    if (own_socket_folder_) ::rmdir(socket_path_.parent_path().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Taken SingleInstance::take_request(bool quitting) {
  if (listen_fd_ < 0) return Taken::Nothing;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Taken::Nothing;
  Taken taken = Taken::Nothing;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid()) {
    set_timeout(fd, std::chrono::seconds(1));
    if (read_exactly(fd, SHOW)) {
      taken = quitting ? Taken::Quitting : Taken::Show;
      (void)write_all(fd, quitting ? QUITTING : DONE);
    }
  }
  ::close(fd);
  return taken;
}

void SingleInstance::mark_up() {
  if (starting_fd_ >= 0) ::close(std::exchange(starting_fd_, -1));
}

bool SingleInstance::coming_up() const {
  if (role_ != Role::Second) return false;
  const int fd = ::open(starting_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock lock = whole_file(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::expected<SingleInstance::Answer, std::string> SingleInstance::ask_to_show(std::chrono::milliseconds wait) const {
  auto addr = address_of(socket_path_);
  if (!addr) return std::unexpected(addr.error());
  const auto until = std::chrono::steady_clock::now() + wait;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  };
  std::string last_error = "the running instance didn't answer";
  for (bool first_try = true; first_try || left().count() > 0; first_try = false) {
    if (!first_try) std::this_thread::sleep_for(std::min(CONNECT_GAP, left()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("Couldn't make a socket"));
    // A connection waits for room in the first's queue of requests: only
    // as long as there is time left.
    set_timeout(fd, left());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      last_error = errno == EAGAIN ? "the running instance didn't answer"
                                   : errno_text("Couldn't reach the running instance");
      ::close(fd);
      // It may have ended since the lock was found taken.
      if (lock_fd_ >= 0 && lock_free(lock_fd_)) return Answer::Gone;
      continue;
    }
    set_timeout(fd, left());
    const auto answer = write_all(fd, SHOW) ? read_one_of(fd, {DONE, QUITTING}) : std::nullopt;
    ::close(fd);
    if (answer) return *answer == 0 ? Answer::Shown : Answer::Quitting;
    if (lock_fd_ >= 0 && lock_free(lock_fd_)) return Answer::Gone;
    last_error = "the running instance didn't answer";
  }
  return std::unexpected(last_error);
}

}  // namespace quorvane_lib::shell
