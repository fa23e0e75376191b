// The program's entry: it takes no arguments.

#include <cstdio>
#include <cstdlib>

#include "apps/desktop/app/startup/run.h"

#ifdef QUORVANE_TEST_HOOKS
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "apps/desktop/app/e2e/page_driver.h"
#include "tracker-macos/system/linux/x11.h"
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
  // Tests that watch the X connection over many reconnection periods
  // shorten the period.
  if (const char* ms = std::getenv("QUORVANE_TEST_X_RETRY_MS")) {
    tracker_macos::linux_system::x11::set_retry_period(std::chrono::milliseconds(std::atoll(ms)));
  }
  // The end-to-end tests ask the pages what they show through this socket.
  if (const char* socket = std::getenv("QUORVANE_TEST_DRIVER")) {
    options.with_shell = [path = std::string(socket)](quorvane_lib::shell::GtkShell& shell) {
      if (auto started = quorvane_lib::e2e::start_page_driver(shell, path); !started)
        std::cerr << "Couldn't start the page driver: " << started.error() << std::endl;
    };
  }
#endif
  const int code = quorvane_lib::startup::run(options);
  std::fflush(stdout);
  std::fflush(stderr);
  // The long-running threads are never joined: ending here skips the static
  // destructors they could still be using.
  std::quick_exit(code);
}
