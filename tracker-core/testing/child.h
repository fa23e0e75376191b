#pragma once
// Other programs in tests: started with arguments and an environment, their
// output collected for the test to read or sent to a log, waited for and
// ended within a time, and always reaped.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/processes.h"

extern char** environ;

namespace tracker_core::testing {

// Where a program of that name is: on the PATH (on /usr/bin and /bin
// without one), or the name itself when it holds a slash; none when it is
// not there or cannot be run.
inline std::optional<std::string> find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    const std::string path(name);
    return ::access(path.c_str(), X_OK) == 0 ? std::optional(path) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = std::min(rest.find(':'), rest.size());
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return std::nullopt;
}

inline bool installed(std::string_view name) { return find_program(name).has_value(); }

enum class Collect { Nothing, Output, OutputAndErrors };
enum class Input { Nothing, Pipe };
// Whether the standard input stays open for more once written.
enum class InputEnds { Here, Later };
enum class Group { Shared, Own };

struct ChildOptions {
  // Its whole environment; none: this process's. The marks of the test
  // process and the run (processes.h) go with it either way.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // What of its standard output and error the test reads back.
  Collect collect = Collect::Nothing;
  // Where what is not collected goes, appended; none: where this process's
  // own goes.
  std::optional<std::filesystem::path> log = std::filesystem::path("/dev/null");
  // With a pipe, the test writes its standard input (send_input); otherwise
  // it reads nothing.
  Input input = Input::Nothing;
  // Own: it leads a process group of its own, and what is left of the group
  // when it ends (helpers it started and did not end) is killed then.
  Group group = Group::Shared;
  // What asks it to end once the test is done with it.
  int end_signal = SIGTERM;
  // How long the test waits for a line of its output (a program that ends
  // is not waited for): a machine with every core busy is slow to start
  // programs.
  std::chrono::milliseconds wait = std::chrono::seconds(120);
};

// A started program, ended (if it still runs) and reaped with the object.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, ChildOptions options = {}) : options_(std::move(options)) {
    start(args);
    if (!reader_.joinable()) out_->closed = true;  // nothing to wait for
  }

  ~Child() {
    end();
    close_all({input_, pidfd_});
    // Helpers the program started may hold the pipe a while longer; the
    // reader owns what it fills.
    if (reader_.joinable()) reader_.detach();
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ != 0; }
  // 0 when it did not start.
  pid_t pid() const { return pid_; }

  // Writes the whole text to its standard input, then closes it unless more
  // is to come; whether all of it went. A program that has ended already
  // makes this fail rather than end the test with SIGPIPE.
  bool send_input(std::string_view text, InputEnds ends = InputEnds::Here) {
    if (input_ < 0) return false;
    sigset_t pipe_signal;
    sigset_t old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    int error = 0;
    while (!text.empty() && error == 0) {
      const ssize_t n = ::write(input_, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR) {
        error = errno;
      }
    }
    if (error == EPIPE) {
      const timespec now{};
      ::sigtimedwait(&pipe_signal, nullptr, &now);  // the signal the write raised
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (ends == InputEnds::Here) ::close(std::exchange(input_, -1));
    return error == 0;
  }

  // What it has written of what is collected, so far.
  std::string output() const {
    std::lock_guard lock(out_->mutex);
    out_->drain();
    return out_->text;
  }

  // Waits for a whole line of output that holds the text; that line from
  // the text on. None when no such line came in time or the output ended.
  std::optional<std::string> wait_line(std::string_view text) {
    std::unique_lock lock(out_->mutex);
    const std::string& output = out_->text;
    std::size_t at = std::string::npos;
    std::size_t end = std::string::npos;
    out_->changed.wait_for(lock, options_.wait, [&] {
      out_->drain();
      at = output.find(text);
      end = at == std::string::npos ? at : output.find('\n', at);
      return end != std::string::npos || out_->closed;
    });
    if (end == std::string::npos) return std::nullopt;
    return output.substr(at, end - at);
  }

  // Waits for its next line of output; none when none came in time or the
  // output ended.
  std::optional<std::string> next_line() {
    std::unique_lock lock(out_->mutex);
    const std::string& output = out_->text;
    std::size_t end = std::string::npos;
    out_->changed.wait_for(lock, options_.wait, [&] {
      out_->drain();
      end = output.find('\n', read_);
      return end != std::string::npos || out_->closed;
    });
    if (end == std::string::npos) return std::nullopt;
    std::string line = output.substr(read_, end - read_);
    read_ = end + 1;
    return line;
  }

  // Its exit code once it has ended within the time (-signal when a signal
  // ended it, -1 when that cannot be known); none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds within) {
    if (pid_ == 0 || exit_code_) return exit_code_;
    const bool ended = poll_until([this] { return exited(); }, within, [this](std::chrono::milliseconds left) {
      pollfd p{pidfd_, POLLIN, 0};
      if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0)
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    });
    if (!ended) return std::nullopt;
    reap();
    return exit_code_;
  }

  bool running() { return started() && !wait_exit(std::chrono::milliseconds(0)); }

  // Sends it the signal and waits for its end.
  std::optional<int> kill(int signal, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (pid_ == 0 || exit_code_) return exit_code_;
    ::kill(pid_, signal);
    return wait_exit(within);
  }

  // Asks it to end (the end signal), and kills it when it has not within
  // END_WAIT; its exit code.
  std::optional<int> end() {
    if (pid_ == 0 || exit_code_) return exit_code_;
    if (const auto code = kill(options_.end_signal, END_WAIT)) return code;
    return kill(SIGKILL, END_WAIT);
  }

 private:
  void start(const std::vector<std::string>& args) {
    if (args.empty()) return;
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (options_.collect != Collect::Nothing && ::pipe2(out, O_CLOEXEC) != 0) return;
    if (options_.input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) {
      close_all({out[0], out[1]});
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    for (const int fd : {1, 2}) {
      const bool collected = options_.collect == Collect::OutputAndErrors ||
                             (fd == 1 && options_.collect == Collect::Output);
      if (collected) {
        posix_spawn_file_actions_adddup2(&actions, out[1], fd);
      } else if (options_.log) {
        posix_spawn_file_actions_addopen(&actions, fd, options_.log->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options_.group == Group::Own) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options_.env) {
      for (const char* name : {RUN_MARK, PROCESS_MARK}) {
        const char* mark = std::getenv(name);
        const std::string named = std::string(name) + "=";
        if (mark != nullptr &&
            std::ranges::none_of(*options_.env, [&](const std::string& e) { return e.starts_with(named); })) {
          options_.env->push_back(named + mark);
        }
      }
      for (const std::string& e : *options_.env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    const int err = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(),
                                   options_.env ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close_all({out[1], in[0]});
    if (err != 0) {
      pid_ = 0;
      close_all({out[0], in[1]});
      return;
    }
    input_ = in[1];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (out[0] >= 0) {
      ::fcntl(out[0], F_SETFL, O_NONBLOCK);
      out_->fd = out[0];
      // Keeps the pipe empty, so that a program that writes much never
      // waits for the test to read.
      reader_ = std::thread([out = out_, fd = out[0]] {
        for (;;) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
          std::lock_guard lock(out->mutex);
          out->drain();
          if (out->closed) break;
        }
        std::lock_guard lock(out->mutex);
        out->fd = -1;
        ::close(fd);
        out->closed = true;
        out->changed.notify_all();
      });
    }
  }

  // Whether it has ended; it stays unreaped (WNOWAIT), so its process id,
  // and with it its group's, cannot be taken by another process meanwhile.
  bool exited() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid_;
    // Reaped elsewhere: its ids may be another's by now.
    return reaped_elsewhere_ = errno == ECHILD;
  }

  void reap() {
    if (options_.group == Group::Own && !reaped_elsewhere_) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    exit_code_ = got != pid_            ? -1
                 : WIFEXITED(status)   ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? -WTERMSIG(status)
                                       : -1;
    if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
  }

  static void close_all(std::initializer_list<int> fds) {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  ChildOptions options_;
  pid_t pid_ = 0;
  int pidfd_ = -1;
  int input_ = -1;
  std::optional<int> exit_code_;
  bool reaped_elsewhere_ = false;
  // What is collected. The pipe is read under the lock, by the reader and
  // by the test alike: whatever the program wrote before it ended is in the
  // text once the test looks.
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool closed = false;  // the output has ended
    int fd = -1;          // closed by the reader alone, which polls it

    void drain() {
      char buffer[4096];
      while (fd >= 0 && !closed) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          closed = true;
        } else if (errno == EAGAIN) {
          break;
        }
      }
      changed.notify_all();
    }
  };
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  std::size_t read_ = 0;  // where next_line reads on
  std::thread reader_;
};

// Runs a program to its end, killing it when that takes longer than
// `within`; its exit code, none when it did not start or end in time.
inline std::optional<int> run(const std::vector<std::string>& args, ChildOptions options = {},
                              std::chrono::milliseconds within = END_WAIT) {
  Child child(args, std::move(options));
  return child.wait_exit(within);
}

}  // namespace tracker_core::testing
