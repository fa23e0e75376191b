// The program's entry: it takes no arguments.

#include <cstdio>
#include <cstdlib>

#include "apps/desktop/app/startup/run.h"

#ifdef QUORVANE_TEST_HOOKS
#include <fstream>
#include <sstream>
#endif

int main() {
  quorvane_lib::startup::RunOptions options;
#ifdef QUORVANE_TEST_HOOKS
  // The smoke test's build alone drives the page with a script of its own.
  if (const char* path = std::getenv("QUORVANE_TEST_SCRIPT")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    options.test_script = text.str();
  }
#endif
  const int code = quorvane_lib::startup::run(options);
  std::fflush(stdout);
  std::fflush(stderr);
  // The long-running threads are never joined: ending here skips the static
  // destructors they could still be using.
  std::quick_exit(code);
}
