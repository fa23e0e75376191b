// Starting the service's program as a child process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tools/fake-service/fake_service.h"

extern char** environ;

namespace fake_service {
namespace {

constexpr std::string_view LISTENING = "Fake service listening on ";

}  // namespace

std::expected<std::unique_ptr<ChildService>, std::string> ChildService::start(const std::string& program_path,
                                                                              const std::string& ca_file) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("Couldn't make a pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string port_arg = "--port", port = "0", ca_arg = "--ca-file";
  std::string path = program_path, ca = ca_file;
  char* argv[] = {path.data(), port_arg.data(), port.data(), ca_arg.data(), ca.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::unexpected("Couldn't start " + program_path);
  }
  std::unique_ptr<ChildService> child(new ChildService());
  child->pid_ = pid;

  // Read until the line that names the address, for at most 10 s.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const auto at = text.find(LISTENING);
    if (at != std::string::npos) {
      const auto end = text.find('\n', at);
      if (end != std::string::npos) {
        child->origin_ = text.substr(at + LISTENING.size(), end - at - LISTENING.size());
        break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      close(out[0]);
      return std::unexpected(std::string("The service didn't say where it listens"));
    }
    char buf[512];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) {
      close(out[0]);
      return std::unexpected("The service stopped: " + text);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  return child;
}

ChildService::~ChildService() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace fake_service
