#pragma once
// The POSIX file calls the core makes, each wrapped once: an owning
// descriptor, opening, one status read, reading and writing with EINTR
// retried, reading a whole file up to a limit, replacing a file whole,
// listing a folder with each entry's type, and the private folders and
// creation mask of what the program keeps. Errors are values: the errno of the failed call as a
// std::error_code.
//
// Opening for reading never follows a final symbolic link unless asked and
// never blocks (a FIFO opens at once instead of waiting for a writer).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tracker_core::file {

template <class T>
using Result = std::expected<T, std::error_code>;

// The error of errno's current value.
std::error_code last_error();

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Names are looked up from this folder: the working folder for a relative
// name (an absolute name ignores it), or an open folder's descriptor.
struct At {
  int fd;
};
inline constexpr At WORKING_FOLDER{-100};  // AT_FDCWD

// Whether a symbolic link as the last part of a name is followed.
enum class Follow : std::uint8_t { No, Yes };

// Read-only, without blocking, closed on exec.
Result<Fd> open_read(At at, const char* name, Follow follow = Follow::No);
Result<Fd> open_read(const std::filesystem::path& path, Follow follow = Follow::No);

// Whether opening for writing empties the file.
enum class Existing : std::uint8_t { Keep, Truncate };
// Write-only at the end, created with mode 0600 when missing, closed on exec.
Result<Fd> open_append(const std::filesystem::path& path, Existing existing);

enum class Type : std::uint8_t { File, Folder, Link, Other };

// What stat tells of a file.
struct Info {
  Type type = Type::Other;
  std::uint64_t size = 0;  // as reported: 0 for most /proc files
  std::int64_t changed_ns = 0;  // last modification, epoch nanoseconds
  std::uint32_t permissions = 0;  // the mode's permission bits (07777)
  std::uint32_t owner = 0;        // the owning user's id
};

Result<Info> status(const Fd& fd);
Result<Info> status(At at, const char* name, Follow follow);
Result<Info> status(const std::filesystem::path& path, Follow follow);

// One read; 0 at the end of the file.
Result<std::size_t> read(const Fd& fd, std::span<char> into);
// Reads at an offset until into is full or the file ends; the count read.
Result<std::size_t> read_at(const Fd& fd, std::span<char> into, std::uint64_t offset);
// Everything from the current position to the end, never trusting the
// reported size. Fails with EFBIG when there is more than limit bytes.
// capacity_hint: room to allocate at once (the expected size plus any spare
// room the caller wants after the content).
Result<std::string> read_all(const Fd& fd, std::size_t limit, std::size_t capacity_hint = 0);

// Writes all of data to any open descriptor (standard output included).
Result<void> write_all(int fd, std::string_view data);

// Removes a file (not a folder).
Result<void> remove(const std::filesystem::path& path);

// The step of replace_atomically that failed, for callers that word each
// one differently.
enum class ReplaceStep : std::uint8_t { Create, Write, Permissions, Sync, Close, Rename };
struct ReplaceError {
  ReplaceStep step;
  std::error_code error;
};

// Gives the file at path these bytes whole or not at all: a reader sees the
// old file or the new one, never a part, and a power cut leaves one of the
// two. The bytes go to a new file beside it (a hidden name in the same
// folder, the user's alone while written), which is synced to the disk,
// given the permissions (07777) and renamed over the path; the folder is
// synced last so that the rename is on the disk too, as far as the file
// system allows (the new file is in place whether or not that sync works).
// The folder must exist. A link at the path is replaced, not followed. On a
// failure the new file is removed and what was at the path stays as it was.
std::expected<void, ReplaceError> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     std::uint32_t permissions = 0600);

// Sets a name's permission bits (07777), following a final link.
Result<void> set_permissions(At at, const char* name, std::uint32_t permissions);

// The folders the program keeps hold screenshots, program names, sites,
// notes and the web view's storage: they are the user's alone.
//
// Makes the folder and its missing parents, each new one 0700 whatever the
// creation mask. A folder already at the path loses its group and other
// permissions; parents that were there are left as they are, since they
// are not the program's. A final link is followed. Fails with ENOTDIR when
// something other than a folder is in the way.
Result<void> make_private_folder(const std::filesystem::path& folder);

// Takes group and other permissions off everything below the folder (what
// an earlier run or a library with modes of its own left open), each
// folder before what it holds. Links are neither changed nor followed, and
// the walk goes no deeper than PRIVATE_DEPTH. An entry that cannot be read
// or changed is passed over; the first such error is returned at the end.
inline constexpr int PRIVATE_DEPTH = 32;
Result<void> make_private_below(const std::filesystem::path& folder);

// From now on every file and folder the process, and any program it starts,
// creates is the user's alone (creation mask 077). Call it first thing,
// before any thread starts.
void keep_new_files_private();
// The creation mask the process had before keep_new_files_private, for
// programs started on the user's behalf (a browser), which should not
// inherit the private one. None while it was never called.
std::optional<std::uint32_t> started_umask();

// The absolute path without links, "." or ".."; the path must exist.
Result<std::filesystem::path> resolve(const std::filesystem::path& path);

// An open folder being listed, read in blocks of entries straight from the
// system (no stream over it: opening, reading the entries and closing are
// all the calls it makes).
class Folder {
 public:
  static Result<Folder> open(At at, const char* name, Follow follow);
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // For opening the entries relative to this folder.
  At at() const { return At{fd_.get()}; }

  struct Entry {
    const char* name;  // valid until the next call of next
    Type type;         // a link is Link, whatever it points to
    // Present when the file system gave no type with the entry, so the type
    // was read from the entry's own status.
    std::optional<Info> status;
    std::uint64_t inode = 0;  // as the listing gives it
  };
  // The next entry other than "." and ".."; none at the end or on an error.
  // An entry whose status cannot be read is left out.
  std::optional<Entry> next();

 private:
  static constexpr std::size_t BLOCK_BYTES = 32 * 1024;
  explicit Folder(Fd fd);
  // Keeps the block for the thread's next folder.
  void give_back_block();

  Fd fd_;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;  // bytes of entries in the block
  std::size_t at_ = 0;    // the next entry's offset
  bool ended_ = false;
};

}  // namespace tracker_core::file
