// A stand-in for the program in the self-update test. Each run appends its
// version to the file named by RELAUNCH_HELPER_OUT. Version 1, given the
// file RELAUNCH_HELPER_PACKAGE, installs it over itself as the real program
// installs an update, and starts it again at exit.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/app/updates/self_update.h"

namespace self_update = quorvane_lib::updates::self_update;

int main() {
  const char* out = std::getenv("RELAUNCH_HELPER_OUT");
  if (!out) return 2;
  std::ofstream(out, std::ios::app) << HELPER_VERSION << "\n";

  const char* package = std::getenv("RELAUNCH_HELPER_PACKAGE");
  if (HELPER_VERSION != 1 || !package) return 0;
  std::ifstream in(package, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in || !self_update::is_program(bytes.str())) return 3;

  auto path = self_update::own_executable();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 4;
  }
  if (auto replaced = self_update::replace_file(*path, bytes.str()); !replaced) {
    std::fprintf(stderr, "%s\n", replaced.error().c_str());
    return 5;
  }
  self_update::relaunch_at_exit(*path);
  return 0;
}
