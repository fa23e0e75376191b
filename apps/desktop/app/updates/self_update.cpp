#include "apps/desktop/app/updates/self_update.h"

#include <dirent.h>
#include <elf.h>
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
#include "tracker-core/log.h"

extern char** environ;

namespace quorvane_lib::updates::self_update {
namespace {

namespace file = tracker_core::file;
namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "quorvane_lib::updates";

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// What an ELF header says about the systems a file runs on.
struct Elf {
  unsigned char word = 0;   // ELFCLASS32 or ELFCLASS64
  unsigned char order = 0;  // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

// None when the bytes do not begin with a whole ELF header.
std::optional<Elf> elf_of(std::string_view bytes) {
  if (!bytes.starts_with(ELFMAG) || bytes.size() <= EI_DATA) return std::nullopt;
  Elf elf{.word = static_cast<unsigned char>(bytes[EI_CLASS]), .order = static_cast<unsigned char>(bytes[EI_DATA])};
  if (elf.word != ELFCLASS32 && elf.word != ELFCLASS64) return std::nullopt;
  if (elf.order != ELFDATA2LSB && elf.order != ELFDATA2MSB) return std::nullopt;
  if (bytes.size() < (elf.word == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return std::nullopt;
  // e_type and e_machine sit at the same place in both classes.
  const auto half = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint16_t>(elf.order == ELFDATA2LSB ? first | second << 8 : second | first << 8);
  };
  elf.type = half(offsetof(Elf64_Ehdr, e_type));
  elf.machine = half(offsetof(Elf64_Ehdr, e_machine));
  return elf;
}

std::string processor(std::uint16_t machine) {
  switch (machine) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_ARM: return "ARM";
    case EM_AARCH64: return "ARM64";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "POWER";
    case EM_S390: return "IBM Z";
    default: return "machine " + std::to_string(machine);
  }
}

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
  if (!path) return;
  const std::string failed = relaunch_now(*path);
  // The program this one replaced takes its place again; when there is none
  // the program simply ends and the person starts it again.
  const fs::path previous = previous_of(*path);
  if (::rename(previous.c_str(), path->c_str()) != 0) return;
  tracker_core::log::warn(LOG_TARGET, "The new version didn't start (" + failed + "): the previous one starts again");
  (void)relaunch_now(*path);
}

std::string_view replace_failure(file::ReplaceStep step) {
  switch (step) {
    case file::ReplaceStep::Create: return "the new program can't be written beside the old one";
    case file::ReplaceStep::Write: return "the new program can't be written";
    case file::ReplaceStep::Permissions: return "the new program can't be made runnable";
    case file::ReplaceStep::Sync: return "the new program can't be saved to the disk";
    case file::ReplaceStep::Close: return "the new program can't be saved";
    case file::ReplaceStep::Rename: return "the new program can't take the old one's place";
  }
  return "the new program can't be written";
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

std::expected<std::string, std::string> own_header() {
  const auto opened = file::open_read("/proc/self/exe", file::Follow::Yes);
  if (!opened) return std::unexpected("the running program can't be read: " + opened.error().message());
  std::string header(HEADER_BYTES, '\0');
  const auto read = file::read_at(*opened, header, 0);
  if (!read) return std::unexpected("the running program can't be read: " + read.error().message());
  header.resize(*read);
  return header;
}

std::optional<std::string> foreign_program(std::string_view bytes, std::string_view running) {
  const std::string not_here = "the package isn't a program for this system";
  const auto package = elf_of(bytes);
  if (!package || (package->type != ET_EXEC && package->type != ET_DYN)) return not_here;
  const auto own = elf_of(running);
  if (!own) return not_here + " (the running program's own header can't be read)";
  if (package->word != own->word) {
    const auto bits = [](const Elf& e) { return e.word == ELFCLASS64 ? "64-bit" : "32-bit"; };
    return not_here + " (it is " + bits(*package) + ", this one " + bits(*own) + ")";
  }
  if (package->order != own->order) {
    const auto order = [](const Elf& e) { return e.order == ELFDATA2LSB ? "little-endian" : "big-endian"; };
    return not_here + " (it is " + order(*package) + ", this one " + order(*own) + ")";
  }
  if (package->machine != own->machine)
    return not_here + " (it is for " + processor(package->machine) + ", this one for " + processor(own->machine) + ")";
  return std::nullopt;
}

std::optional<std::string> cannot_replace(const fs::path& program) {
  const fs::path folder = program.parent_path();
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) return std::nullopt;
  if (errno != EACCES && errno != EPERM && errno != EROFS) return std::nullopt;
  return "Quorvane is installed in " + folder.string() +
         ", which only an administrator can change; it gets new versions with the system's updates";
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  const auto old = file::status(path, file::Follow::Yes);
  if (!old) return std::unexpected("the program's file can't be read: " + old.error().message());
  const auto replaced = file::replace_atomically(path, bytes, old->permissions);
  if (!replaced) {
    return std::unexpected(std::string(replace_failure(replaced.error().step)) + ": " +
                           replaced.error().error.message());
  }
  return {};
}

fs::path previous_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".previous");
}

std::expected<void, std::string> replace_program(const fs::path& path, std::string_view bytes) {
  const fs::path previous = previous_of(path);
  // One left by an install whose program never started is out of date.
  (void)::unlink(previous.c_str());
  if (::link(path.c_str(), previous.c_str()) != 0)
    return std::unexpected(system_error("the running program can't be kept aside"));
  auto replaced = replace_file(path, bytes);
  if (!replaced) (void)::unlink(previous.c_str());
  return replaced;
}

void forget_previous(const fs::path& program) { (void)::unlink(previous_of(program).c_str()); }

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
