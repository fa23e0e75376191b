// A stand-in for the program in the self-update test. Each run appends its
// version to the file named by RELAUNCH_HELPER_OUT, with " after an install"
// when the program it replaced still waits beside it, and then counts as
// started. Version 1, given the file RELAUNCH_HELPER_PACKAGE, installs it
// over itself as the real program installs an update, and starts it again
// at exit.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/app/updates/self_update.h"

namespace self_update = quorvane_lib::updates::self_update;

int main() {
  const char* out = std::getenv("RELAUNCH_HELPER_OUT");
  if (!out) return 2;
  auto path = self_update::own_executable();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 4;
  }
  const bool after_install = std::filesystem::exists(self_update::previous_of(*path));
  std::ofstream(out, std::ios::app) << HELPER_VERSION << (after_install ? " after an install" : "") << "\n";
  self_update::forget_previous(*path);

  const char* package = std::getenv("RELAUNCH_HELPER_PACKAGE");
  if (HELPER_VERSION != 1 || !package) return 0;
  std::ifstream in(package, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto running = self_update::own_header();
  if (!in || !running || self_update::foreign_program(bytes.str(), *running)) return 3;
  // Whatever starts next installs nothing.
  ::unsetenv("RELAUNCH_HELPER_PACKAGE");

  if (auto replaced = self_update::replace_program(*path, bytes.str()); !replaced) {
    std::fprintf(stderr, "%s\n", replaced.error().c_str());
    return 5;
  }
  self_update::relaunch_at_exit(*path);
  return 0;
}
