// The program as the end-to-end tests run it: the same run, with options
// only tests set, from the environment. Never installed or run by hand.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "apps/desktop/program/run.h"
#include "apps/desktop/program/testing/page_driver.h"
#include "tracker-macos/system/linux/x11.h"

int main() {
  quorvane_lib::program::RunOptions options;
  // The smoke test drives the page with a script of its own.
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
  quorvane_lib::program::run_then_exit(options);
}
