#include "apps/desktop/app/updates/self_update.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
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
  // The program's own file is as it was: only a system that can't start it
  // at all gets here, and the person starts it again.
  tracker_core::log::warn(LOG_TARGET, "Quorvane couldn't start again (" + relaunch_now(*path) + ")");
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

// Gives the file at path the bytes whole, with the permissions of the
// program's file.
std::expected<void, std::string> write_as(const fs::path& path, const fs::path& program, std::string_view bytes) {
  const auto old = file::status(program, file::Follow::Yes);
  if (!old) return std::unexpected("the program's file can't be read: " + old.error().message());
  const auto replaced = file::replace_atomically(path, bytes, old->permissions);
  if (!replaced) {
    return std::unexpected(std::string(replace_failure(replaced.error().step)) + ": " +
                           replaced.error().error.message());
  }
  return {};
}

// How a new version on trial says it is up: the socket named in its
// environment, which it sends one byte to. -1 when not on trial.
constexpr const char* STARTED_FD = "QUORVANE_STARTED_FD";
std::atomic<int> started_fd{-1};

// The child on trial, for the signals its parent passes on; 0 for none.
std::atomic<pid_t> trial_child{0};
// A signal that asked the parent to end while the child was not yet up.
std::atomic<int> asked_to_end{0};
constexpr int PASSED_ON[] = {SIGTERM, SIGINT, SIGHUP};

// Noted before the child is looked at, while the parent stores the child
// before it looks at the note: one of the two passes the signal on.
void pass_on(int signal) {
  asked_to_end.store(signal);
  if (const pid_t child = trial_child.load(); child > 0) ::kill(child, signal);
}

// What ended a child that waitpid reported.
std::string ending_of(int status) {
  if (WIFEXITED(status)) return "it ended with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                  ::strsignal(WTERMSIG(status)) + ")";
  return "it ended";
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Renames from over to and syncs their folder, so the rename is on the disk.
// Two names of one file leave one, as a rename of two files would.
bool rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  struct stat left {};
  struct stat kept {};
  if (::lstat(from.c_str(), &left) == 0 && ::stat(to.c_str(), &kept) == 0 && left.st_ino == kept.st_ino &&
      left.st_dev == kept.st_dev) {
    (void)::unlink(from.c_str());
  }
  const fs::path folder = to.parent_path();
  if (const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return true;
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
  return write_as(path, path, bytes);
}

fs::path waiting_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".next");
}

std::expected<void, std::string> place_new_version(const fs::path& program, std::string_view bytes) {
  return write_as(waiting_of(program), program, bytes);
}

fs::path previous_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".previous");
}

void take_start_mark() {
  const char* text = std::getenv(STARTED_FD);
  if (!text) return;
  const std::string_view digits(text);
  int fd = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  ::unsetenv(STARTED_FD);
  // Only the socket a trial hands over is written to.
  struct stat st {};
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 3 || ::fstat(fd, &st) != 0 ||
      !S_ISSOCK(st.st_mode)) {
    return;
  }
  // Programs this one starts must not keep the trial waiting.
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  started_fd.store(fd);
}

bool on_trial() { return started_fd.load() >= 0; }

void mark_started() {
  if (const int fd = started_fd.exchange(-1); fd >= 0) {
    const char up = '1';
    // Never a signal, when the program that tried it is gone.
    while (::send(fd, &up, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  if (const auto program = own_executable()) (void)::unlink(previous_of(*program).c_str());
}

std::optional<int> run_new_version(const fs::path& program, std::chrono::seconds up_within) {
  const fs::path waiting = waiting_of(program);
  const auto opened = file::open_read(waiting, file::Follow::No);
  if (!opened) return std::nullopt;
  // One start at a time tries it; another one goes on as the program. The
  // file locked must still be the one waiting: a trial that ended may have
  // moved or removed it meanwhile.
  struct stat locked {};
  struct stat named {};
  if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(opened->get(), &locked) != 0 ||
      ::lstat(waiting.c_str(), &named) != 0 || locked.st_ino != named.st_ino || locked.st_dev != named.st_dev ||
      !S_ISREG(named.st_mode)) {
    return std::nullopt;
  }

  int up[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, up) != 0) {
    tracker_core::log::warn(LOG_TARGET, system_error("The new version can't be tried"));
    return std::nullopt;
  }
  // Everything the child needs is made before it is forked: between fork
  // and exec only calls safe in a child of a threaded process are made.
  const std::string name = program.string();
  const std::string path = waiting.string();
  const std::string mark = std::string(STARTED_FD) + "=" + std::to_string(up[1]);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(STARTED_FD) + "=")) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(mark.c_str()));
  env.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(name.c_str()), nullptr};
  const auto mask = file::started_umask();

  // Signals that ask this process to end go on to the child from the start;
  // one that came before the child was there is passed on once it is. They
  // wait while the child is made, which takes the system's own answer to
  // them before it starts the new version.
  asked_to_end.store(0);
  struct sigaction passing {};
  passing.sa_handler = pass_on;
  passing.sa_flags = SA_RESTART;
  sigemptyset(&passing.sa_mask);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : PASSED_ON) sigaddset(&ending, signal);
  sigset_t mask_before;
  ::pthread_sigmask(SIG_BLOCK, &ending, &mask_before);
  std::array<struct sigaction, std::size(PASSED_ON)> before{};
  for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &passing, &before[i]);
  const auto restore = [&before] {
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &before[i], nullptr);
  };

  tracker_core::log::info(LOG_TARGET, "Trying the new version");
  const pid_t child = ::fork();
  if (child == 0) {
    for (const int signal : PASSED_ON) ::sigaction(signal, &plain, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    (void)::fcntl(up[1], F_SETFD, 0);
    if (mask) ::umask(static_cast<mode_t>(*mask));
    ::execve(path.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  ::close(up[1]);
  if (child < 0) {
    const std::string why = system_error("The new version can't be tried");
    restore();
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    ::close(up[0]);
    tracker_core::log::warn(LOG_TARGET, why);
    return std::nullopt;
  }
  trial_child.store(child);
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  if (const int signal = asked_to_end.load(); signal != 0) ::kill(child, signal);

  // A version that hangs before it is up would keep the person from any
  // program at all: past the wait it is ended and counts as not started.
  char got = 0;
  ssize_t n = 0;
  bool hung = false;
  const auto give_up = std::chrono::steady_clock::now() + up_within;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd p{up[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      hung = true;
      ::kill(child, SIGKILL);
      break;
    }
    while ((n = ::read(up[0], &got, 1)) < 0 && errno == EINTR) {
    }
    break;
  }
  ::close(up[0]);
  if (n == 1) {
    // It is up: it takes the program's place, the waiting file's name with it.
    if (!rename_synced(waiting, program))
      tracker_core::log::warn(LOG_TARGET, system_error("The new version can't take the program's place"));
    const int status = wait_for(child);
    trial_child.store(0);
    return exit_code_of(status);
  }
  // It ended before it was up (or let go of the mark without saying so).
  const int status = wait_for(child);
  trial_child.store(0);
  restore();
  if (const int signal = asked_to_end.load(); signal != 0) {
    // Ended with this process (a logout, say), it proved nothing either way.
    tracker_core::log::info(LOG_TARGET, "The new version was asked to end before it was up (signal " +
                                            std::to_string(signal) + "): it is tried at the next start");
    return exit_code_of(status);
  }
  (void)::unlink(waiting.c_str());
  const std::string how =
      hung ? "it wasn't up within " + std::to_string(up_within.count()) + " s" : ending_of(status);
  tracker_core::log::warn(LOG_TARGET, "The new version didn't start (" + how + "): this one goes on");
  return std::nullopt;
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
