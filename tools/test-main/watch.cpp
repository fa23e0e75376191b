// The watch of one test process (processes.h): started by it with the
// entry that marks what it starts and a pipe it holds (descriptor 3), it
// leaves for a session of its own, so that no signal to the test's group
// reaches it, and waits. Once the pipe ends (the test process ended,
// however), it kills whatever still carries the mark: nothing, unless the
// test process was killed outright.

#include <unistd.h>

#include <cerrno>

#include "tracker-core/testing/processes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Nothing the test process was handed (a lock of whoever started the
  // suite, say) is held a moment longer by the watch.
  ::close_range(4, ~0U, 0);
  const pid_t watch = ::fork();
  if (watch != 0) return watch > 0 ? 0 : 1;
  ::setsid();
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(3, &byte, 1);
  } while (n > 0 || (n < 0 && errno == EINTR));
  using namespace tracker_core::testing;
  for (int round = 0; round < 100; ++round) {
    const auto left = started_with(argv[1]);
    if (left.empty()) break;
    kill_all(left);
  }
  return 0;
}
