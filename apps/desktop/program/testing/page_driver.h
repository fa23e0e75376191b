#pragma once
// The test build's page driver: a Unix socket on which an end-to-end test
// asks the running program to evaluate a script in one of its windows'
// pages and gets the result back, so that it can find what a person would
// see and then click it with real input. Only quorvane-test-hooks has it.
//
// One request per connection: a line of JSON
//   {"window": "main" | "note", "script": "<function body>"}
// is answered by one line, {"ok": <the body's JSON result>} or
// {"error": "<text>"}, and the connection is closed. The script "origin"
// (no "script" key, "origin": true) answers {"ok": [x, y]}: where the
// window's page begins on the screen; null while it is not shown.

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane_lib::shell {
class GtkShell;
}

namespace quorvane_lib::e2e {

// Listens at the path (replacing a stale socket there) and serves requests
// from the shell's main loop for the life of the process. Main thread.
std::expected<void, std::string> start_page_driver(shell::GtkShell& shell, const std::filesystem::path& socket);

}  // namespace quorvane_lib::e2e
