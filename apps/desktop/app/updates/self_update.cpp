#include "apps/desktop/app/updates/self_update.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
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

// How a new version on trial says how it goes: the socket named in its
// environment, which it sends one byte to at each step. -1 when not on
// trial (or once it has settled).
constexpr const char* STARTED_FD = "QUORVANE_STARTED_FD";
std::atomic<int> started_fd{-1};

// The steps a version on trial tells of. A byte the parent doesn't know
// counts as up, as the first byte always did.
constexpr char UP = 'u';
constexpr char SETTLED = 's';
constexpr char NOT_TRIED = 'o';
constexpr char CLOSING = 'c';

// The child on trial, for the signals its parent passes on; 0 for none.
std::atomic<pid_t> trial_child{0};
// A signal that asked the parent to end while the child ran.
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

// The program a waiting version's file stands beside (see waiting_of); none
// for a file of another name.
std::optional<fs::path> program_of_waiting(const fs::path& waiting) {
  const std::string name = waiting.filename().string();
  constexpr std::string_view NEXT = ".next";
  if (name.size() <= 1 + NEXT.size() || !name.starts_with('.') || !name.ends_with(NEXT)) return std::nullopt;
  return waiting.parent_path() / name.substr(1, name.size() - 1 - NEXT.size());
}

// Tells the process that tried this one a step; false when it is gone.
bool tell(int fd, char step) {
  ssize_t sent = 0;
  // Never a signal, when the program that tried it is gone.
  while ((sent = ::send(fd, &step, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == 1;
}

// --- The trying side ---------------------------------------------------------

// The right to try the waiting version: a lock on its file, held from
// before the child starts until it has settled or this process is done
// with it. A start that finds it held waits for the trial.
struct Trial {
  file::Fd lock;
  fs::path waiting;
  fs::path trials;
};

enum class Lock : std::uint8_t { Nothing, UnderWay };

// Takes the trial of the version waiting at `waiting`. The file locked must
// still be the one waiting: a trial that ended may have moved or removed it
// meanwhile.
std::expected<Trial, Lock> take_trial(const fs::path& program) {
  Trial trial{.lock = {}, .waiting = waiting_of(program), .trials = trials_of(program)};
  auto opened = file::open_read(trial.waiting, file::Follow::No);
  if (!opened) return std::unexpected(Lock::Nothing);
  if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(Lock::UnderWay);
  struct stat locked {};
  struct stat named {};
  if (::fstat(opened->get(), &locked) != 0 || ::lstat(trial.waiting.c_str(), &named) != 0 ||
      locked.st_ino != named.st_ino || locked.st_dev != named.st_dev || !S_ISREG(named.st_mode)) {
    return std::unexpected(Lock::Nothing);
  }
  trial.lock = std::move(*opened);
  return trial;
}

// How many trials of the waiting version were cut short: begun, and never
// ended by the process that began them (it was killed, or the power went).
int cut_short(const Trial& trial) {
  const auto opened = file::open_read(trial.trials, file::Follow::No);
  if (!opened) return 0;
  const auto text = file::read_all(*opened, 16);
  int count = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), count).ec != std::errc()) return 0;
  return count;
}

// The trial is over, whichever way it went.
void forget_trials(const Trial& trial) { (void)::unlink(trial.trials.c_str()); }

// The signals that ask this process to end, passed on to the child while it
// runs; put back as they were when dropped.
class PassingOn {
 public:
  PassingOn() {
    asked_to_end.store(0);
    struct sigaction passing {};
    passing.sa_handler = pass_on;
    passing.sa_flags = SA_RESTART;
    sigemptyset(&passing.sa_mask);
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : PASSED_ON) sigaddset(&ending, signal);
    // They wait while the child is made, which takes the system's own
    // answer to them before it starts the new version.
    ::pthread_sigmask(SIG_BLOCK, &ending, &mask_before_);
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &passing, &before_[i]);
  }
  ~PassingOn() {
    trial_child.store(0);
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &before_[i], nullptr);
    unblock();
  }
  PassingOn(const PassingOn&) = delete;
  PassingOn& operator=(const PassingOn&) = delete;

  // The mask the child starts with, as this process had it.
  const sigset_t& mask_before() const { return mask_before_; }
  // The child is there: signals go to it, one that came meanwhile too.
  void child_started(pid_t child) {
    trial_child.store(child);
    unblock();
    if (const int signal = asked_to_end.load(); signal != 0) ::kill(child, signal);
  }

 private:
  void unblock() {
    if (unblocked_) return;
    unblocked_ = true;
    ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
  }

  sigset_t mask_before_{};
  std::array<struct sigaction, std::size(PASSED_ON)> before_{};
  bool unblocked_ = false;
};

// The new version started as the program's child, with the socket it tells
// its steps on; none when it couldn't be started (why is logged).
struct Child {
  pid_t pid = -1;
  file::Fd steps;
};

std::optional<Child> start_child(const fs::path& program, const fs::path& waiting, const PassingOn& passing) {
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
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  const pid_t parent = ::getpid();

  const pid_t child = ::fork();
  if (child == 0) {
    for (const int signal : PASSED_ON) ::sigaction(signal, &plain, nullptr);
    // Until it has settled it ends along with the process that tries it: a
    // version that hangs must not outlive the bound that process keeps.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::pthread_sigmask(SIG_SETMASK, &passing.mask_before(), nullptr);
    (void)::fcntl(up[1], F_SETFD, 0);
    if (mask) ::umask(static_cast<mode_t>(*mask));
    ::execve(path.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  ::close(up[1]);
  if (child < 0) {
    const std::string why = system_error("The new version can't be tried");
    ::close(up[0]);
    tracker_core::log::warn(LOG_TARGET, why);
    return std::nullopt;
  }
  return Child{.pid = child, .steps = file::Fd(up[0])};
}

// What the child told before it ended.
struct Heard {
  bool up = false;
  bool settled = false;
  bool not_tried = false;
  bool closing = false;  // it said it ends on purpose
  bool hung = false;     // it wasn't up, or hadn't settled, within its wait, and was ended
};

// Listens to the child's steps until it lets go of its socket (it ended,
// or it settled and closed it). A version that hangs before it has settled
// (its loop stuck, the instance guard held) would keep the person from any
// program at all: past its wait it is ended. Once it has settled the trial
// is over and its lock goes.
Heard listen_to(Child& child, Trial& trial, const TrialWaits& waits) {
  using Clock = std::chrono::steady_clock;
  Heard heard;
  auto give_up = Clock::now() + waits.up;
  for (;;) {
    int wait_ms = -1;
    if (!heard.settled) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      if (left.count() <= 0) {
        heard.hung = true;
        ::kill(child.pid, SIGKILL);
        return heard;
      }
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
    }
    pollfd p{child.steps.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return heard;
    if (ready <= 0) continue;
    char step = 0;
    ssize_t n = 0;
    while ((n = ::read(child.steps.get(), &step, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) return heard;
    if (step == SETTLED) {
      heard.up = heard.settled = true;
      forget_trials(trial);
      trial.lock = {};
    } else if (step == NOT_TRIED) {
      heard.not_tried = true;
    } else if (step == CLOSING) {
      heard.closing = true;
    } else if (!std::exchange(heard.up, true)) {
      give_up = Clock::now() + waits.settled;
    }
  }
}

// What the trial came to once the child has ended: the waiting version is
// removed when it failed, and stays for a later start when it proved
// nothing either way. `tries`: this one among the tries in a row that came
// to nothing, as the count beside the version holds it now.
Tried conclude(const Trial& trial, const Heard& heard, int status, int tries, const TrialWaits& waits) {
  const int code = exit_code_of(status);
  if (heard.settled) return {Tried::How::Ran, code};
  if (heard.not_tried) {
    forget_trials(trial);
    tracker_core::log::info(LOG_TARGET, "Another Quorvane runs: the new version is tried at a later start");
    return {Tried::How::NotTried, 0};
  }
  if (const int signal = asked_to_end.load(); signal != 0) {
    // Ended with this process (a logout, say), it proved nothing either way.
    forget_trials(trial);
    tracker_core::log::info(LOG_TARGET, std::string("The new version was asked to end before it ") +
                                            (heard.up ? "had run a while" : "was up") + " (signal " +
                                            std::to_string(signal) + "): it is tried at the next start");
    return {Tried::How::Ran, code};
  }
  const bool clean = !heard.hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (clean && heard.closing) {
    // Closed on purpose in its first moments: nothing against it.
    forget_trials(trial);
    tracker_core::log::info(LOG_TARGET,
                            "The new version was closed before it had run a while: it is tried at the next start");
    return {Tried::How::Ran, code};
  }
  if (clean && heard.up && tries < CUT_SHORT_TRIALS) {
    // Ended on its own with nothing running: this one runs instead. Once
    // may be the session going (its display closed), so it is tried once
    // more; the count stays.
    tracker_core::log::warn(LOG_TARGET, "The new version ended on its own before it had run a while (with code 0): "
                                        "this one goes on, and it is tried again at the next start");
    return {Tried::How::Failed, 0};
  }
  (void)::unlink(trial.waiting.c_str());
  forget_trials(trial);
  std::string what;
  if (clean && heard.up) {
    what = "The new version ended on its own before it had run a while (with code 0; its last " +
           std::to_string(tries) + " tries came to nothing";
  } else if (heard.hung && heard.up) {
    what = "The new version hung soon after it started (it hadn't settled " + std::to_string(waits.settled.count()) +
           " s after it was up";
  } else if (heard.hung) {
    what = "The new version didn't start (it wasn't up within " + std::to_string(waits.up.count()) + " s";
  } else {
    what = std::string(heard.up ? "The new version died soon after it started (" : "The new version didn't start (") +
           ending_of(status);
  }
  tracker_core::log::warn(LOG_TARGET, what + "): this one goes on");
  return {Tried::How::Failed, 0};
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

std::filesystem::path trials_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".next.tries");
}

std::expected<fs::path, std::string> program_path() {
  auto own = own_executable();
  if (!own || !on_trial()) return own;
  if (auto program = program_of_waiting(*own)) return *program;
  return own;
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
  const int fd = started_fd.load();
  if (fd < 0) return;
  (void)tell(fd, UP);
}

void mark_settled() {
  const int fd = started_fd.exchange(-1);
  if (fd >= 0) {
    // Settled: from now on it outlives the process that tried it.
    (void)::prctl(PR_SET_PDEATHSIG, 0);
    // Told first: a version that dies between the two is tried again,
    // never left in the program's place unsettled.
    (void)tell(fd, SETTLED);
    ::close(fd);
    // It takes the program's place, the waiting file's name with it, unless
    // a newer version was placed there meanwhile.
    if (const auto own = own_executable()) {
      if (const auto program = program_of_waiting(*own)) {
        if (!rename_synced(*own, *program))
          tracker_core::log::warn(LOG_TARGET, system_error("The new version can't take the program's place"));
        (void)::unlink(trials_of(*program).c_str());
      }
    }
  }
  if (const auto program = own_executable()) (void)::unlink(previous_of(*program).c_str());
}

void mark_closing() {
  if (const int fd = started_fd.load(); fd >= 0) (void)tell(fd, CLOSING);
}

void mark_not_tried() {
  if (const int fd = started_fd.exchange(-1); fd >= 0) {
    (void)tell(fd, NOT_TRIED);
    ::close(fd);
  }
}

bool trial_under_way(const fs::path& program) {
  const auto opened = file::open_read(waiting_of(program), file::Follow::No);
  if (!opened) return false;
  if (::flock(opened->get(), LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

Tried run_new_version(const fs::path& program, TrialWaits waits) {
  auto taken = take_trial(program);
  if (!taken) return {taken.error() == Lock::UnderWay ? Tried::How::UnderWay : Tried::How::Nothing, 0};
  Trial& trial = *taken;
  // Each trial counts as cut short until it ends: one whose tries all came
  // to nothing (the start that tried it killed each time, as a person does
  // when nothing shows) is given up rather than tried once more.
  const int before = cut_short(trial);
  if (before >= CUT_SHORT_TRIALS) {
    (void)::unlink(trial.waiting.c_str());
    forget_trials(trial);
    tracker_core::log::warn(LOG_TARGET, "The new version didn't start (its last " + std::to_string(before) +
                                            " tries were cut short): this one goes on");
    return {Tried::How::Failed, 0};
  }
  (void)file::replace_atomically(trial.trials, std::to_string(before + 1));

  PassingOn passing;
  tracker_core::log::info(LOG_TARGET, "Trying the new version");
  auto child = start_child(program, trial.waiting, passing);
  if (!child) {
    forget_trials(trial);
    return {Tried::How::Nothing, 0};
  }
  passing.child_started(child->pid);
  const Heard heard = listen_to(*child, trial, waits);
  child->steps = {};
  const int status = wait_for(child->pid);
  return conclude(trial, heard, status, before + 1, waits);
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
