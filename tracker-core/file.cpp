#include "tracker-core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "tracker-core/try.h"

namespace tracker_core::file {

static_assert(WORKING_FOLDER.fd == AT_FDCWD);

namespace {

std::unexpected<std::error_code> failed() { return std::unexpected(last_error()); }

Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return Type::File;
  if (S_ISDIR(mode)) return Type::Folder;
  if (S_ISLNK(mode)) return Type::Link;
  return Type::Other;
}

Info status_of(const struct stat& st) {
  return Info{
      .type = type_of(st.st_mode),
      .size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size),
      .changed_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      .permissions = static_cast<std::uint32_t>(st.st_mode & 07777),
      .owner = static_cast<std::uint32_t>(st.st_uid),
  };
}

int nofollow(Follow follow) { return follow == Follow::No ? O_NOFOLLOW : 0; }

std::unexpected<std::error_code> error_of(int code) {
  return std::unexpected(std::error_code(code, std::system_category()));
}

// Makes the folder 0700 and its missing parents; true when the folder was
// made here, false when it was there already.
Result<bool> make_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != ENOENT || folder.parent_path() == folder || folder.parent_path().empty()) return failed();
  TRY(make_folder(folder.parent_path()));
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;  // made by someone else meanwhile
  return failed();
}

constexpr std::uint32_t OTHERS = 077;

// Keeps the first error of a walk.
void note(std::error_code& first, const std::error_code& error) {
  if (!first) first = error;
}

void make_private_below(Folder& folder, int depth, std::error_code& first) {
  while (const auto entry = folder.next()) {
    if (entry->type == Type::Link) continue;
    const std::string name = entry->name;
    const auto st = status(folder.at(), name.c_str(), Follow::No);
    if (!st) {
      note(first, st.error());
      continue;
    }
    // The folder is the user's alone by now, so nobody else can swap the
    // entry for a link between the status read and the change.
    if (st->type == Type::Link) continue;
    if ((st->permissions & OTHERS) != 0) {
      if (auto set = set_permissions(folder.at(), name.c_str(), st->permissions & ~OTHERS); !set) note(first, set.error());
    }
    if (st->type != Type::Folder) continue;
    if (depth >= PRIVATE_DEPTH) {
      note(first, std::error_code(ELOOP, std::system_category()));
      continue;
    }
    auto below = Folder::open(folder.at(), name.c_str(), Follow::No);
    if (!below) {
      note(first, below.error());
      continue;
    }
    make_private_below(*below, depth + 1, first);
  }
}

// The mask before keep_new_files_private; -1 until then.
std::atomic<int> STARTED_UMASK{-1};

}  // namespace

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() { return std::exchange(fd_, -1); }

Result<Fd> open_read(At at, const char* name, Follow follow) {
  const int fd = ::openat(at.fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow(follow));
  if (fd < 0) return failed();
  return Fd(fd);
}

Result<Fd> open_read(const std::filesystem::path& path, Follow follow) {
  return open_read(WORKING_FOLDER, path.c_str(), follow);
}

Result<Fd> open_append(const std::filesystem::path& path, Existing existing) {
  const int truncate = existing == Existing::Truncate ? O_TRUNC : 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | truncate, 0600);
  if (fd < 0) return failed();
  return Fd(fd);
}

Result<Info> status(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed();
  return status_of(st);
}

Result<Info> status(At at, const char* name, Follow follow) {
  struct stat st {};
  if (::fstatat(at.fd, name, &st, follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0) != 0) return failed();
  return status_of(st);
}

Result<Info> status(const std::filesystem::path& path, Follow follow) {
  return status(WORKING_FOLDER, path.c_str(), follow);
}

Result<std::size_t> read(const Fd& fd, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed();
  }
}

Result<std::size_t> read_at(const Fd& fd, std::span<char> into, std::uint64_t offset) {
  constexpr auto OFFSET_MAX = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t got = 0;
  while (got < into.size()) {
    // Past the largest offset there is nothing to read.
    if (offset > OFFSET_MAX || got > OFFSET_MAX - offset) break;
    const ssize_t n = ::pread(fd.get(), into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::string> read_all(const Fd& fd, std::size_t limit, std::size_t capacity_hint) {
  constexpr std::size_t FIRST_BYTES = 4096;
  // One byte past the limit tells a file of exactly limit bytes from a
  // longer one.
  const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  std::string out;
  out.resize(std::max(capacity_hint, std::min(FIRST_BYTES, most)));
  std::size_t used = 0;
  for (;;) {
    if (used >= most) return std::unexpected(std::error_code(EFBIG, std::system_category()));
    if (used == out.size()) out.resize(used > most / 2 ? most : used * 2);
    const std::size_t room = std::min(out.size(), most) - used;
    const std::size_t n = TRY(read(fd, std::span<char>(out.data() + used, room)));
    if (n == 0) break;
    used += n;
  }
  out.resize(used);  // keeps the capacity
  return out;
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return failed();
  return {};
}

std::expected<void, ReplaceError> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     std::uint32_t permissions) {
  if (path.filename().empty())
    return std::unexpected(ReplaceError{ReplaceStep::Create, std::make_error_code(std::errc::is_a_directory)});
  const std::filesystem::path folder = path.parent_path();
  // mkostemp makes the name unique and the file 0600, and never opens one
  // that was there (nor a link planted in its place).
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.is_open()) return std::unexpected(ReplaceError{ReplaceStep::Create, last_error()});
  const auto failed_at = [&](ReplaceStep step, std::error_code error) {
    fd = Fd();
    (void)::unlink(temporary.c_str());
    return std::unexpected(ReplaceError{step, error});
  };
  if (auto written = write_all(fd.get(), bytes); !written) return failed_at(ReplaceStep::Write, written.error());
  if (::fchmod(fd.get(), static_cast<mode_t>(permissions & 07777)) != 0)
    return failed_at(ReplaceStep::Permissions, last_error());
  // On the disk before the rename: otherwise a power cut could leave the
  // path naming a file of zeros.
  if (::fsync(fd.get()) != 0) return failed_at(ReplaceStep::Sync, last_error());
  if (::close(fd.release()) != 0) return failed_at(ReplaceStep::Close, last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed_at(ReplaceStep::Rename, last_error());
  if (Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.is_open())
    (void)::fsync(dir.get());
  return {};
}

Result<void> set_permissions(At at, const char* name, std::uint32_t permissions) {
  if (::fchmodat(at.fd, name, static_cast<mode_t>(permissions & 07777), 0) != 0) return failed();
  return {};
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return error_of(ENOENT);
  const bool made = TRY(make_folder(folder));
  const Info st = TRY(status(folder, Follow::Yes));
  if (st.type != Type::Folder) return error_of(ENOTDIR);
  // A new folder is 0700 even under a mask that took the owner's bits; an
  // older one keeps the owner's bits it has.
  const std::uint32_t wanted = made ? 0700 : st.permissions & ~OTHERS;
  if (st.permissions != wanted) TRY(set_permissions(WORKING_FOLDER, folder.c_str(), wanted));
  return {};
}

Result<void> make_private_below(const std::filesystem::path& folder) {
  auto top = TRY(Folder::open(WORKING_FOLDER, folder.c_str(), Follow::Yes));
  std::error_code first;
  make_private_below(top, 1, first);
  if (first) return std::unexpected(first);
  return {};
}

void keep_new_files_private() {
  const int before = static_cast<int>(::umask(OTHERS));
  int unset = -1;
  STARTED_UMASK.compare_exchange_strong(unset, before);
}

std::optional<std::uint32_t> started_umask() {
  const int mask = STARTED_UMASK.load();
  if (mask < 0) return std::nullopt;
  return static_cast<std::uint32_t>(mask);
}

Result<std::filesystem::path> resolve(const std::filesystem::path& path) {
  // realpath only reads; it never creates what it resolves.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return failed();
  return std::filesystem::path(resolved.get());
}

namespace {
// A walk opens and closes folders one after another: a block kept from the
// last one spares the allocator a 32 KiB block per folder, which, freed
// between the walk's small allocations, fragments the heap and slows them
// all.
thread_local std::unique_ptr<char[]> spare_block;
}  // namespace

Folder::Folder(Fd fd)
    : fd_(std::move(fd)),
      block_(spare_block ? std::move(spare_block) : std::make_unique_for_overwrite<char[]>(BLOCK_BYTES)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    give_back_block();
    fd_ = std::move(other.fd_);
    block_ = std::move(other.block_);
    used_ = other.used_;
    at_ = other.at_;
    ended_ = other.ended_;
  }
  return *this;
}

Folder::~Folder() { give_back_block(); }

void Folder::give_back_block() {
  if (block_ && !spare_block) spare_block = std::move(block_);
  block_.reset();
}

Result<Folder> Folder::open(At at, const char* name, Follow follow) {
  // O_DIRECTORY refuses anything but a folder.
  Fd fd(::openat(at.fd, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | nofollow(follow)));
  if (!fd.is_open()) return failed();
  return Folder(std::move(fd));
}

std::optional<Folder::Entry> Folder::next() {
  for (;;) {
    if (at_ >= used_) {
      if (ended_) return std::nullopt;
      ssize_t n;
      do n = ::getdents64(fd_.get(), block_.get(), BLOCK_BYTES);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      used_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    const auto* e = reinterpret_cast<const dirent64*>(block_.get() + at_);
    at_ += e->d_reclen;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    switch (e->d_type) {
      case DT_REG: return Entry{e->d_name, Type::File, std::nullopt, e->d_ino};
      case DT_DIR: return Entry{e->d_name, Type::Folder, std::nullopt, e->d_ino};
      case DT_LNK: return Entry{e->d_name, Type::Link, std::nullopt, e->d_ino};
      case DT_UNKNOWN: break;
      default: return Entry{e->d_name, Type::Other, std::nullopt, e->d_ino};
    }
    // Some file systems give no types: one status read tells it.
    auto st = status(at(), e->d_name, Follow::No);
    if (!st) continue;
    return Entry{e->d_name, st->type, *st, e->d_ino};
  }
}

}  // namespace tracker_core::file
