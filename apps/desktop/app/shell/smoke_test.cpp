// The real program in a real window: Xvfb with a window manager, a
// temporary home, the fake service on 127.0.0.1. The program is the build
// with the test hook, which runs smoke.js in the main window's page; the
// script logs what the page sees ("QTEST ..." lines on the program's
// output) and drives the commands as the window is shown and hidden.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/desktop/app/shell/testing/x_program.h"
#include "tracker-core/json.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/x_session.h"


namespace quorvane_lib::shell {
namespace {

namespace fs = std::filesystem;
using testing::after;
using testing::Child;
using testing::environment;
using testing::Screen;
using tracker_macos::linux_system::testing::XSession;

constexpr auto WAIT = testing::PROGRAM_WAIT;
// The window manager's WM_STATE of a minimised window.
constexpr std::uint32_t ICONIC_STATE = 3;

// Runs in the page before its own script. Each time the window becomes
// visible it takes the next step, so the test drives the page by showing
// and hiding the window, as a person would.
constexpr const char* SMOKE_SCRIPT = R"JS(
(() => {
  const say = (text) => console.log("QTEST " + text);
  const call = (command, args) =>
    window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ command, args }));
  let shown = 0;
  // Sees the program's events before the page does: the close hint comes
  // with a status.
  let hooks;
  Object.defineProperty(window, "__quorvane", {
    configurable: true,
    get: () => hooks,
    set: (page) => {
      hooks = {
        _emit: (event, payload) => {
          if (event === "status" && payload && payload.closeHint) say("hint " + payload.closeHint);
          page._emit(event, payload);
        },
      };
    },
  });
  say("start " + document.visibilityState);
  document.addEventListener("visibilitychange", async () => {
    if (document.visibilityState !== "visible") {
      say("hidden");
      return;
    }
    shown += 1;
    if (shown === 1) {
      say("shown " + window.innerWidth + "x" + window.innerHeight);
      say("status " + (await call("status", {})));
      say("refused " + (await call("start_work", { projectId: null, taskId: null })));
      say("unknown " + (await call("no_such_command", {})));
      say("first-done");
    } else if (shown === 2) {
      say("shown-again");
      say("quit " + (await call("quit", {})));
    }
  });
})();
)JS";

// Every key of the status, in its order.
const std::vector<std::string> STATUS_KEYS = {
    "account", "phase", "sessionStartedMs", "breakStartedMs", "extraBreak", "meetingStartedMs", "meetingNote",
    "freeBreakLeftMs", "question", "requests", "current", "nowMs", "deviceName", "system", "permissions",
    "server", "sync", "screenshotsPerHour", "unusualChecks", "agentWorkMinutes", "webWaitOn", "machineWaitOn",
    "aiTokenReading", "unusual", "unusualSinceMs", "meetingAutoMinutes", "version", "update", "download", "whatsNew",
    "projects", "currentProject", "projectRequired", "lastProject", "projectNote", "tasks", "currentTask",
    "taskToasts", "agent", "lastEmail", "prompt", "breakEndsMs", "breakIsLunch", "meetingEndsMs", "meetingNotes",
    "schedule", "timeZone", "country", "clock24", "shortcuts", "hotKeys", "noteKey", "noteKeyTypes", "crashReports",
    "workedSeconds", "pauseCountsFromMs", "promptAskedBefore", "answered", "closeHint", "tolva", "signedOut",
    "autoEnded", "seatQuestion", "aiSeats", "ownerPlan", "screenshotSkips"};

// One line, so that a difference shows whole.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += key + " ";
  return out;
}

std::vector<std::string> keys_of_ok(const std::string& answer) {
  tracker_core::json::Document doc;
  auto root = doc.parse(answer);
  std::vector<std::string> keys;
  if (!root || !root->is_object()) return keys;
  simdjson::dom::object status;
  if (root->at_key("ok").get(status) != simdjson::SUCCESS) return keys;
  for (auto field : status) keys.emplace_back(field.key);
  return keys;
}

// What below the folder (and the folder itself) lets anyone but the user
// in: every folder must be 0700 and every file 0600.
std::vector<std::string> open_to_others(const fs::path& folder) {
  std::vector<std::string> open;
  const auto check = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const mode_t mode = st.st_mode & 07777;
    const bool fine = S_ISDIR(st.st_mode) ? mode == 0700 : S_ISREG(st.st_mode) ? mode == 0600 : (mode & 077) == 0;
    if (!fine) {
      std::ostringstream text;
      text << path.string() << " " << std::oct << mode;
      open.push_back(text.str());
    }
  };
  check(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
  return open;
}

// One scripted walk of one running program: each step starts from what the steps before left, so it is kept whole.
TEST(ProgramSmoke, RunsInARealWindowAgainstTheFakeService) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
  tracker_core::testing::TempFolder dir;
  const tracker_core::testing::TempFolder runtime_folder(tracker_core::testing::TempFolder::Where::ShortForSockets);
  auto vars = testing::home_under(dir.path(), runtime_folder.path());
  const fs::path runtime = vars["XDG_RUNTIME_DIR"];
  const fs::path script = dir.write("smoke.js", SMOKE_SCRIPT);
  const fs::path ca = dir.path() / "ca.pem";

  XSession session("1280x800x24");
  ASSERT_TRUE(session.ready()) << "the X session didn't come up";

  Child service({FAKE_SERVICE_PROGRAM, "--ca-file", ca.string()}, environment({}));
  const auto origin = testing::listening_origin(service);
  ASSERT_TRUE(origin) << service.output();

  vars.insert({
      {"DISPLAY", session.display()},
      // No session bus: the program must manage without one.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
      {"QUORVANE_API_ORIGIN", *origin},
      {"QUORVANE_EXTRA_CA", ca.string()},
      {"QUORVANE_TEST_SCRIPT", script.string()},
  });
  const auto env = environment(vars);
  Screen screen(session.display());

  // An older version left the data folder open to others.
  const fs::path data = fs::path(vars["XDG_DATA_HOME"]) / "com.quorvane.desktop";
  fs::create_directories(data);
  fs::permissions(data, fs::perms(0755), fs::perm_options::replace);
  std::ofstream(data / "older.txt") << "x";
  fs::permissions(data / "older.txt", fs::perms(0644), fs::perm_options::replace);

  Child program({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_NE(program.pid(), 0);

  // The page has loaded in a window nobody sees yet.
  const auto start = program.wait_line("QTEST start ");
  ASSERT_TRUE(start) << program.output();
  EXPECT_EQ(after(start, "start"), "hidden");
  EXPECT_TRUE(screen.shown_windows(program.pid()).empty()) << "a window was shown before the page was ready";

  // The page asked for its status and said it is ready: one window of the
  // configured size.
  const auto shown = program.wait_line("QTEST shown ");
  ASSERT_TRUE(shown) << program.output();
  ASSERT_TRUE(session.wait_for([&] { return screen.shown_windows(program.pid()).size() == 1; }))
      << program.output();
  const xcb_window_t window = screen.shown_windows(program.pid()).front();
  // The page gets the configured size and fills the window.
  EXPECT_EQ(after(shown, "shown"), "400x540");
  EXPECT_EQ(screen.size(window), std::make_pair(400, 540));

  ASSERT_TRUE(program.wait_line("QTEST first-done")) << program.output();
  EXPECT_EQ(joined(keys_of_ok(after(program.wait_line("QTEST status "), "status"))), joined(STATUS_KEYS));
  EXPECT_EQ(after(program.wait_line("QTEST refused "), "refused"),
            R"({"error":{"message":"Please sign in first.","code":null}})");
  EXPECT_EQ(after(program.wait_line("QTEST unknown "), "unknown"),
            R"({"error":"The command no_such_command was not found."})");
  // What a person sees: the page drawn in the window, kept for a look.
  const auto picture = screen.settled(window);
  EXPECT_FALSE(picture.blank()) << "the window shows nothing";
  EXPECT_TRUE(picture.save_png(fs::path(QUORVANE_ARTIFACTS) / "main-window.png"));

  // With no session bus no panel shows a tray icon, and a hidden window
  // could not be brought back: closing minimises it, with no hint about the
  // tray, and the program stays.
  screen.close(window);
  EXPECT_TRUE(session.wait_for([&] {
    const auto state = screen.property(window, "WM_STATE");
    return !state.empty() && state.front() == ICONIC_STATE;
  })) << program.output();
  EXPECT_EQ(program.output().find("QTEST hint "), std::string::npos);
  EXPECT_TRUE(program.running());

  // A second launch ends at once and the running one shows its window; the
  // page then quits, which ends the program with 0 while no work is open.
  {
    Child second({QUORVANE_TEST_PROGRAM}, env);
    EXPECT_EQ(second.wait_exit(WAIT), 0) << second.output();
  }
  ASSERT_TRUE(program.wait_line("QTEST shown-again")) << program.output();
  // The page may not live to log the answer: the program exits right after.
  EXPECT_EQ(program.wait_exit(WAIT), 0) << program.output();

  // What the program keeps is the user's alone, the web view's storage too.
  EXPECT_TRUE(fs::is_directory(data / "webview"));
  for (const char* base : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const fs::path kept = fs::path(vars[base]) / "com.quorvane.desktop";
    ASSERT_TRUE(fs::is_directory(kept)) << kept;
    EXPECT_EQ(open_to_others(kept), std::vector<std::string>{});
  }

  // The page's console reaches the program's output as "CONSOLE <kind>
  // <level> <text>" lines.
  std::istringstream lines(program.output());
  for (std::string line; std::getline(lines, line);) {
    const bool console_error = line.find("CONSOLE ") != std::string::npos && line.find(" ERROR") != std::string::npos;
    EXPECT_FALSE(console_error || line.find("Content Security Policy") != std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorvane_lib::shell
