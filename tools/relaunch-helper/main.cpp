// A stand-in for the program in the self-update tests, started as the
// program starts: it takes its turn among the program's starts (the single
// instance guard in RELAUNCH_HELPER_INSTANCE, a new version waiting beside
// it tried first). Each run that goes on appends its version to the file
// named by RELAUNCH_HELPER_OUT, with " on trial" when it is a new version
// being tried, and then is up and settles. Version 1, given the file
// RELAUNCH_HELPER_PACKAGE, places it beside itself as the real program
// installs an update, and starts again at exit when RELAUNCH_HELPER_RESTART
// is set. Version 3 is a new version that doesn't last, as
// RELAUNCH_HELPER_DIES says: before it is up it crashes ("crash"), waits
// until a signal ends it ("wait") or exits with 1 (anything else); once up
// and before it settles it crashes ("crash-up"), exits with 1 ("fail-up"),
// is closed on purpose ("quit-up"), exits with 0 on its own ("exit-up") or
// hangs, holding the instance guard, until a signal ends it ("wait-up").
//
// Tests hold a run at its steps with files: a new version on trial waits
// for RELAUNCH_HELPER_TRIAL_GATE to exist before it takes its turn, a run
// whose new version failed waits for RELAUNCH_HELPER_FAILED_GATE before it
// takes its turn again, a run that goes on waits for RELAUNCH_HELPER_UP_GATE
// before it is up (a start slow to come up), and a run that is up answers
// other starts until RELAUNCH_HELPER_STOP exists (when set).
// RELAUNCH_HELPER_UP_WAIT and RELAUNCH_HELPER_SETTLE_WAIT shorten how long a
// new version may take to come up and then to settle. What a start that
// ends without a window would tell the person goes to standard error.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "apps/desktop/app/shell/instance_start.h"
#include "apps/desktop/app/updates/self_update.h"

namespace fs = std::filesystem;
namespace self_update = quorvane_lib::updates::self_update;
using quorvane_lib::shell::SingleInstance;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void wait_for_file(const std::string& path) {
  while (!path.empty() && !fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

[[noreturn]] void crash() {
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::abort();
}

// Answers other starts, as the program's window would be shown, until the
// stop file exists.
void serve(SingleInstance& instance, const std::string& stop) {
  while (!fs::exists(stop)) {
    pollfd p{instance.listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) (void)instance.take_request();
  }
}

}  // namespace

int main() {
  self_update::take_start_mark();
  const std::string out = env("RELAUNCH_HELPER_OUT");
  if (out.empty()) return 2;
  auto path = self_update::program_path();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 4;
  }
  const std::string dies = HELPER_VERSION == 3 ? env("RELAUNCH_HELPER_DIES") : "";
  if (self_update::on_trial()) wait_for_file(env("RELAUNCH_HELPER_TRIAL_GATE"));

  const auto seconds = [](const std::string& text, std::chrono::seconds otherwise) {
    return text.empty() ? otherwise : std::chrono::seconds(std::stoi(text));
  };
  const std::string folder = env("RELAUNCH_HELPER_INSTANCE");
  auto taken = quorvane_lib::shell::take_turn(quorvane_lib::shell::StartTurn{
      .instance_folder = folder.empty() ? path->parent_path() / "instance" : fs::path(folder),
      .program = *path,
      .trial_waits = {.up = seconds(env("RELAUNCH_HELPER_UP_WAIT"), self_update::NEW_VERSION_UP_WAIT),
                      .settled = seconds(env("RELAUNCH_HELPER_SETTLE_WAIT"), self_update::NEW_VERSION_SETTLE_WAIT)},
      .after_failed_trial = [] { wait_for_file(env("RELAUNCH_HELPER_FAILED_GATE")); },
      .tell = [](std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); },
  });
  if (const int* code = std::get_if<int>(&taken)) return *code;
  auto& instance = std::get<std::expected<SingleInstance, std::string>>(taken);

  if (dies == "crash") crash();
  while (dies == "wait") ::pause();
  if (HELPER_VERSION == 3 && !dies.ends_with("-up")) return 1;

  std::ofstream(out, std::ios::app) << HELPER_VERSION << (self_update::on_trial() ? " on trial" : "") << "\n";
  wait_for_file(env("RELAUNCH_HELPER_UP_GATE"));
  self_update::mark_started();
  if (instance) instance->mark_up();
  if (dies == "crash-up") crash();
  if (dies == "fail-up") return 1;
  if (dies == "quit-up") self_update::mark_closing();
  if (dies == "quit-up" || dies == "exit-up") return 0;
  while (dies == "wait-up") ::pause();
  if (const std::string stop = env("RELAUNCH_HELPER_STOP"); !stop.empty() && instance) serve(*instance, stop);
  self_update::mark_settled();

  const std::string package = env("RELAUNCH_HELPER_PACKAGE");
  if (HELPER_VERSION != 1 || package.empty()) return 0;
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
  if (!env("RELAUNCH_HELPER_RESTART").empty()) self_update::relaunch_at_exit(*path);
  return 0;
}
