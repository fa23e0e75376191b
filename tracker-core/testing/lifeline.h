#pragma once
// A line a test holds out to the programs a desktop starts for it: a named
// pipe they wait on until the test lets go of it, or ends however it ends
// (the system closes what a killed process held). They end then, wherever
// the desktop put them: KWin starts its programs in a session of their own,
// which no signal to the compositor's group reaches, and a program that
// outlived its desktop would hold what it inherited for good.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tracker_core::testing {

class Lifeline {
 public:
  // The pipe at that path, which any user may read (a desktop may run as
  // another).
  explicit Lifeline(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0 || ::chmod(path_.c_str(), 0666) != 0) return;
    // Held for writing, never written: a reader waits until no writer is
    // left. Not handed on to what the test starts.
    held_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Lifeline() { let_go(); }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  bool held() const { return held_ >= 0; }

  // What waits on it stops waiting. The pipe goes first: opened after this,
  // it would wait for a writer that never comes; now it is not there.
  void let_go() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (held_ >= 0) ::close(std::exchange(held_, -1));
  }

  // A shell script that takes hold of the line, runs the body, then waits
  // until the test lets go. The line is taken first, while the test surely
  // holds it (the test waits for what the body does); a script that starts
  // once the test has let go ends at once. The path holds no quote.
  std::string around(std::string_view body) const {
    return "exec 9< '" + path_.string() + "'\n" + std::string(body) + "\nread -r _ <&9\n";
  }

 private:
  std::filesystem::path path_;
  int held_ = -1;
};

}  // namespace tracker_core::testing
