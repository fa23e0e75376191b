#pragma once
// The program's run: the log file, crash reports, the keyring, the single
// instance guard (and the new version an update left waiting, tried before
// this one goes on), the compiled-in context, the window shell and its
// event loop, with the set-up step once the loop is ready.

#include <functional>
#include <optional>
#include <string>

namespace quorvane_lib::shell {
class GtkShell;
}

namespace quorvane_lib::startup {

struct RunOptions {
  // A script the main window's page runs before its own; only the test
  // build of the program passes one.
  std::optional<std::string> test_script;
  // Called once the shell is made, before its loop runs; only the test
  // build of the program passes one (its page driver).
  std::function<void(shell::GtkShell&)> with_shell;
};

// Returns the exit code once the event loop has ended; 101 when the
// compiled-in context is broken.
int run(const RunOptions& options = {});

}  // namespace quorvane_lib::startup
