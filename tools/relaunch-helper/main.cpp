// A stand-in for the program in the self-update test, started as the
// program starts: a new version waiting beside it is tried first. Each run
// that goes on appends its version to the file named by RELAUNCH_HELPER_OUT,
// with " on trial" when it is a new version being tried, and then counts as
// started. Version 1, given the file RELAUNCH_HELPER_PACKAGE, places it
// beside itself as the real program installs an update, and starts again at
// exit when RELAUNCH_HELPER_RESTART is set. Version 3 is a new version that
// never comes up, as RELAUNCH_HELPER_DIES says: it crashes ("crash"), waits
// until a signal ends it ("wait"), or exits with 1 (anything else).
// RELAUNCH_HELPER_UP_WAIT shortens how long a new version may take to
// come up.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/app/updates/self_update.h"

namespace self_update = quorvane_lib::updates::self_update;

int main() {
  self_update::take_start_mark();
  const char* out = std::getenv("RELAUNCH_HELPER_OUT");
  if (!out) return 2;
  auto path = self_update::own_executable();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 4;
  }
  if (HELPER_VERSION == 3) {
    const char* dies = std::getenv("RELAUNCH_HELPER_DIES");
    const std::string how = dies ? dies : "";
    if (how == "crash") {
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    }
    while (how == "wait") ::pause();
    return 1;
  }
  // A test's own wait for a new version to come up, in seconds.
  const char* up_wait = std::getenv("RELAUNCH_HELPER_UP_WAIT");
  const auto up_within = up_wait ? std::chrono::seconds(std::atoi(up_wait)) : self_update::NEW_VERSION_UP_WAIT;
  if (const auto code = self_update::run_new_version(*path, up_within)) return *code;
  std::ofstream(out, std::ios::app) << HELPER_VERSION << (self_update::on_trial() ? " on trial" : "") << "\n";
  self_update::mark_started();

  const char* package = std::getenv("RELAUNCH_HELPER_PACKAGE");
  if (HELPER_VERSION != 1 || !package) return 0;
  std::ifstream in(package, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto running = self_update::own_header();
  if (!in || !running || self_update::foreign_program(bytes.str(), *running)) return 3;
  // Whatever starts next installs nothing.
  ::unsetenv("RELAUNCH_HELPER_PACKAGE");

  if (auto placed = self_update::place_new_version(*path, bytes.str()); !placed) {
    std::fprintf(stderr, "%s\n", placed.error().c_str());
    return 5;
  }
  if (std::getenv("RELAUNCH_HELPER_RESTART")) self_update::relaunch_at_exit(*path);
  return 0;
}
