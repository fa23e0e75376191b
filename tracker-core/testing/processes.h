#pragma once
// The processes a test process has below it, read from /proc: listed,
// described and killed, and marked with the test process and the run of
// the suite they belong to, so that they can be found and ended whatever
// else the machine runs.
//
// A test process is made its descendants' reaper (PR_SET_CHILD_SUBREAPER):
// what a helper starts and leaves behind when it ends (a compositor's
// programs, a daemon's second fork) becomes the test's child rather than
// init's, so it stays below the test, where the test ends it and where
// ctest's time limit, which kills a test's whole tree, reaches it too. A
// test process killed outright (SIGKILL, to it or its group) can end
// nothing: a watch of its own, outside its group and session, then kills
// what carries its mark.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/testing/poll.h"

namespace tracker_core::testing {

// How long a program is given to end once asked to, or once what it served
// is gone, before it is killed.
inline constexpr auto END_WAIT = std::chrono::seconds(30);

// The variables that mark what a test process starts, inherited by what
// that starts in turn: "<pid>-<start>" of the process that runs the tests
// (ctest, as its test processes read it from their parent) and of the test
// process itself.
inline constexpr const char* RUN_MARK = "QUORVANE_TEST_RUN";
inline constexpr const char* PROCESS_MARK = "QUORVANE_TEST_PROCESS";

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;           // 'Z' for a zombie
  std::uint64_t start = 0;  // in clock ticks since boot: with the pid, one process
  std::string command;      // its arguments, spaced; its name in brackets when it has none

  bool alive() const { return state != 'Z' && state != 'X'; }
  bool operator==(const Process& other) const { return pid == other.pid && start == other.start; }
};

namespace processes_detail {

// What can be read of the file: a process's files fail to read (rather
// than end) once it is gone, which a stream would throw for.
inline std::string read_all(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace processes_detail

// The process now, none once it is gone.
inline std::optional<Process> read_process(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = processes_detail::read_all(base + "/stat");
  // The name, in parentheses, may hold anything: the fields follow its last ')'.
  const auto close = stat.rfind(')');
  const auto open = stat.find('(');
  if (close == std::string::npos || open == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  Process p;
  p.pid = pid;
  p.state = stat[close + 2];
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size() && fields.size() < 20) {
    const auto space = std::min(stat.find(' ', at), stat.size());
    fields.push_back(stat.substr(at, space - at));
    at = space + 1;
  }
  // Fields from the state on: state, ppid, ..., starttime the 20th.
  if (fields.size() < 20) return std::nullopt;
  p.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
  p.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  std::string args = processes_detail::read_all(base + "/cmdline");
  while (!args.empty() && args.back() == '\0') args.pop_back();
  std::replace(args.begin(), args.end(), '\0', ' ');
  p.command = args.empty() ? "[" + stat.substr(open + 1, close - open - 1) + "]" : args;
  return p;
}

// The pids the system shows.
inline std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    out.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
  }
  ::closedir(dir);
  return out;
}

// Every process the system shows.
inline std::vector<Process> all_processes() {
  std::vector<Process> out;
  for (const pid_t pid : all_pids()) {
    if (auto p = read_process(pid)) out.push_back(*p);
  }
  return out;
}

// The processes below the given one, zombies too, parents before their
// children.
inline std::vector<Process> descendants(pid_t root, const std::vector<Process>& all = all_processes()) {
  std::multimap<pid_t, const Process*> children;
  for (const Process& p : all) children.emplace(p.parent, &p);
  std::vector<Process> out;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      out.push_back(*it->second);
      next.push_back(it->second->pid);
    }
  }
  return out;
}

inline std::vector<Process> living(std::vector<Process> ps) {
  std::erase_if(ps, [](const Process& p) { return !p.alive(); });
  return ps;
}

// "pid command" for each, one a line.
inline std::string describe(const std::vector<Process>& ps) {
  std::string out;
  for (const Process& p : ps) out += "  " + std::to_string(p.pid) + " " + p.command + "\n";
  return out;
}

// Whether the process's environment holds the entry ("NAME=value"), as it
// was started with; false when it can't be read (gone, or another user's).
inline bool started_with(pid_t pid, std::string_view entry) {
  const std::string env = processes_detail::read_all("/proc/" + std::to_string(pid) + "/environ");
  for (std::size_t at = 0; at < env.size();) {
    const auto end = std::min(env.find('\0', at), env.size());
    if (std::string_view(env).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

// The mark of a process: its pid and start, which no later process shares.
inline std::optional<std::string> mark_of(pid_t pid) {
  const auto p = read_process(pid);
  if (!p) return std::nullopt;
  return std::to_string(p->pid) + "-" + std::to_string(p->start);
}

// The living processes but this one that were started with the entry
// ("NAME=value") in their environment.
inline std::vector<Process> started_with(std::string_view entry) {
  std::vector<Process> out;
  for (const pid_t pid : all_pids()) {
    if (pid == ::getpid() || !started_with(pid, entry)) continue;
    if (const auto p = read_process(pid); p && p->alive()) out.push_back(*p);
  }
  return out;
}

// Reaps the zombies among this process's children that are in the list:
// ones whose parent ended before them and that nobody else waits for.
inline void reap(const std::vector<Process>& ps) {
  for (const Process& p : ps) {
    if (p.parent == ::getpid() && !p.alive()) ::waitpid(p.pid, nullptr, WNOHANG);
  }
}

// Kills the processes (each only while it is the one listed: a pid may be
// another's by now) and waits until each has ended. Their children end up
// below this process (its reaper's part), where the next look finds them:
// the caller lists them again.
inline void kill_all(const std::vector<Process>& ps) {
  for (const Process& p : ps) {
    const auto now = read_process(p.pid);
    if (now && *now == p && now->alive()) ::kill(p.pid, SIGKILL);
  }
  poll_until(
      [&] {
        return std::ranges::none_of(ps, [](const Process& p) {
          const auto now = read_process(p.pid);
          return now && *now == p && now->alive();
        });
      },
      END_WAIT, std::chrono::milliseconds(5));
}

// Kills everything below this process, children of the killed included;
// what was running, for the caller to name.
inline std::vector<Process> kill_descendants() {
  std::vector<Process> killed;
  for (int round = 0; round < 100; ++round) {
    const auto below = descendants(::getpid());
    reap(below);
    const auto running = living(below);
    if (running.empty()) break;
    for (const Process& p : running) {
      if (std::ranges::find(killed, p) == killed.end()) killed.push_back(p);
    }
    kill_all(running);
  }
  reap(descendants(::getpid()));
  return killed;
}

namespace processes_detail {

// As a signal handler may: system calls alone, no memory taken, nothing
// locked. Kills this process's living children until none is left; the
// children of one killed come to this process (its reaper's part) and go
// in the next round.
inline void kill_children_now() {
  const pid_t self = ::getpid();
  alignas(8) static char entries[8192];
  static char stat[512];
  for (int round = 0; round < 1000; ++round) {
    bool any = false;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    for (;;) {
      const ssize_t n = ::getdents64(dir, entries, sizeof entries);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        pid_t pid = 0;
        const char* c = entry->d_name;
        for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
        if (*c != '\0' || pid <= 0 || pid == self) continue;
        // "/proc/<pid>/stat"
        char path[32] = "/proc/";
        std::size_t len = 6;
        for (const char* d = entry->d_name; *d != '\0' && len < 20; ++d) path[len++] = *d;
        for (const char* d = "/stat"; *d != '\0'; ++d) path[len++] = *d;
        path[len] = '\0';
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (got <= 0) continue;
        // After the name's last ')': " S ppid ...".
        ssize_t close = got - 1;
        while (close > 0 && stat[close] != ')') --close;
        if (close + 4 >= got) continue;
        const char state = stat[close + 2];
        pid_t parent = 0;
        for (ssize_t i = close + 4; i < got && stat[i] >= '0' && stat[i] <= '9'; ++i) parent = parent * 10 + (stat[i] - '0');
        if (parent != self || state == 'Z' || state == 'X') continue;
        ::kill(pid, SIGKILL);
        any = true;
      }
    }
    ::close(dir);
    if (!any) return;
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

inline constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

inline struct sigaction& previous(int signal) {
  static struct sigaction actions[65];
  return actions[signal];
}

inline void on_ending_signal(int signal) {
  kill_children_now();
  // Then as before: the default ends the process by the same signal; a
  // fault's handler (a sanitizer's) sees the fault again as the handler
  // returns.
  ::sigaction(signal, &previous(signal), nullptr);
  if (signal != SIGSEGV && signal != SIGBUS && signal != SIGFPE && signal != SIGILL) ::raise(signal);
}

// At exit, after the tests and what they kept for the whole program (static
// objects) have ended what they started. A program may end a moment after
// what it served went (a bus's services, a compositor's programs), so what
// is left is given the time a program is given to end (less when the
// variable says so: tests of this), then killed and named.
inline void end_what_is_left() {
  auto wait = std::chrono::milliseconds(END_WAIT);
  if (const char* ms = std::getenv("QUORVANE_LEFT_RUNNING_WAIT_MS")) wait = std::chrono::milliseconds(std::atoi(ms));
  poll_until(
      [] {
        const auto below = descendants(::getpid());
        reap(below);
        return living(below).empty();
      },
      wait, std::chrono::milliseconds(20));
  const auto left = kill_descendants();
  if (left.empty()) return;
  const std::string text = "Left running as the tests ended, and killed:\n" + describe(left);
  (void)!::write(2, text.data(), text.size());
  ::_exit(1);
}

// Starts the watch (the program `watch`, which leaves its parent at once
// for a session of its own) on a pipe this process holds until it ends,
// however it ends; it is given the entry to kill by. Nothing of the test's
// goes with it: no output for ctest to wait on, no mark.
inline void start_watch(const char* watch, const std::string& entry) {
  int line[2];
  if (::pipe2(line, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, line[0], 3);
  for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  char* argv[] = {const_cast<char*>(watch), const_cast<char*>(entry.c_str()), nullptr};
  char* envp[] = {nullptr};
  pid_t middle = 0;
  if (::posix_spawn(&middle, watch, &actions, nullptr, argv, envp) == 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(line[0]);
  // line[1] stays open, and is closed by the system as this process ends.
}

}  // namespace processes_detail

// Makes this test process the keeper of everything it starts: orphans come
// to it; an ending signal (ctest's Ctrl+C, a kill, a crash) kills them all
// before it ends; what is still running when it exits is killed, and fails
// it; and if it is killed outright, its watch kills what it started. Its
// children and theirs carry its mark and the run's. Called once, first
// thing in main, before any thread or process is started; `watch` is the
// watch's program.
inline void keep_own_processes(const char* watch) {
  if (std::getenv(RUN_MARK) == nullptr) {
    if (const auto mark = mark_of(::getppid())) ::setenv(RUN_MARK, mark->c_str(), 0);
  }
  if (const auto mark = mark_of(::getpid())) {
    ::setenv(PROCESS_MARK, mark->c_str(), 1);
    // Before this process reaps orphans: the watch's own first process
    // ends at once, which leaves the watch outside this process's tree.
    processes_detail::start_watch(watch, std::string(PROCESS_MARK) + "=" + *mark);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const int signal : processes_detail::ENDING_SIGNALS) {
    struct sigaction action {};
    action.sa_handler = processes_detail::on_ending_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &processes_detail::previous(signal));
  }
  std::atexit(processes_detail::end_what_is_left);
}

}  // namespace tracker_core::testing
