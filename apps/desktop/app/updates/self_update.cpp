#include "apps/desktop/app/updates/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "tracker-core/file.h"

extern char** environ;

namespace quorvane_lib::updates::self_update {
namespace {

namespace file = tracker_core::file;
namespace fs = std::filesystem;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Every descriptor from 3 up is closed when the new program starts: the old
// one's files, sockets and locks (the single-instance guard among them) must
// not outlive it.
void close_on_exec_from_3() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: mark them one by one.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

std::mutex relaunch_mutex;
std::optional<fs::path> relaunch_path;

void relaunch_if_asked() {
  std::optional<fs::path> path;
  {
    std::lock_guard lock(relaunch_mutex);
    path = relaunch_path;
  }
  // On a failure the program simply ends; the person starts it again.
  if (path) (void)relaunch_now(*path);
}

}  // namespace

std::expected<fs::path, std::string> own_executable() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(system_error("the program's own file can't be found"));
  if (static_cast<std::size_t>(n) >= buffer.size()) return std::unexpected("the program's own path is too long");
  fs::path path(std::string(buffer.data(), static_cast<std::size_t>(n)));
  // The link names the file this process started from; a file at that path
  // that is another one (or none) means the program was moved or replaced.
  struct stat running {};
  struct stat at_path {};
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(path.c_str(), &at_path) != 0 ||
      running.st_dev != at_path.st_dev || running.st_ino != at_path.st_ino) {
    return std::unexpected("the program's file was moved or replaced since it started");
  }
  return path;
}

bool is_program(std::string_view bytes) { return bytes.starts_with("\x7f" "ELF"); }

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return std::unexpected(system_error("the program's file can't be read"));

  const fs::path folder = path.parent_path();
  std::string name = (folder / ("." + path.filename().string() + ".update-XXXXXX")).string();
  const int raw = ::mkostemp(name.data(), O_CLOEXEC);
  if (raw < 0) return std::unexpected(system_error("the new program can't be written beside the old one"));
  file::Fd fd(raw);
  const auto fail = [&](std::string_view what) {
    std::string text = system_error(what);
    ::unlink(name.c_str());
    return std::unexpected(std::move(text));
  };

  if (auto written = file::write_all(fd.get(), bytes); !written) {
    errno = written.error().value();
    return fail("the new program can't be written");
  }
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail("the new program can't be made runnable");
  if (::fsync(fd.get()) != 0) return fail("the new program can't be saved to the disk");
  if (::close(fd.release()) != 0) return fail("the new program can't be saved");
  if (::rename(name.c_str(), path.c_str()) != 0) return fail("the new program can't take the old one's place");

  // The rename itself must reach the disk too; the new file is in place
  // whether or not this succeeds.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

void relaunch_at_exit(fs::path path) {
  static std::once_flag registered;
  {
    std::lock_guard lock(relaunch_mutex);
    relaunch_path = std::move(path);
  }
  // The program ends through quick_exit (its threads are never joined), a
  // helper program through exit: either way the new version starts.
  std::call_once(registered, [] {
    std::atexit(relaunch_if_asked);
    std::at_quick_exit(relaunch_if_asked);
  });
}

std::string relaunch_now(const fs::path& path) {
  close_on_exec_from_3();
  const std::string program = path.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  // The new version makes its files private itself and must learn the
  // user's own mask, for the programs it starts on their behalf.
  if (const auto mask = tracker_core::file::started_umask()) ::umask(static_cast<mode_t>(*mask));
  ::execve(program.c_str(), argv.data(), environ);
  return system_error("the new version can't be started");
}

}  // namespace quorvane_lib::updates::self_update
