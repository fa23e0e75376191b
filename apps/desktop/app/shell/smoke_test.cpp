// The real program in a real window: Xvfb with a window manager, a
// temporary home, the fake service on 127.0.0.1. The program is the build
// with the test hook, which runs smoke.js in the main window's page; the
// script logs what the page sees ("QTEST ..." lines on the program's
// output) and drives the commands as the window is shown and hidden.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/json.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/x_session.h"

extern char** environ;

namespace quorvane_lib::shell {
namespace {

namespace fs = std::filesystem;
using tracker_macos::linux_system::testing::XSession;

constexpr auto WAIT = std::chrono::seconds(60);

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
      say("shown");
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
    "schedule", "timeZone", "country", "clock24", "shortcuts", "noteKey", "noteKeyTypes", "crashReports", "workedSeconds",
    "pauseCountsFromMs", "promptAskedBefore", "answered", "closeHint", "tolva", "signedOut", "autoEnded",
    "seatQuestion", "aiSeats", "ownerPlan"};

// A child process whose standard output and error are collected.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The reader may outlive the Child (see the destructor): it holds the
    // output it fills on its own.
    reader_ = std::thread([out = out_, fd = fds[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(out->mutex);
        out->text.append(buffer, static_cast<std::size_t>(n));
        out->changed.notify_all();
      }
      ::close(fd);
    });
  }

  ~Child() {
    if (pid_ != 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(10));
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    // The web view's helpers may hold the pipe a moment longer.
    if (reader_.joinable()) reader_.detach();
  }

  pid_t pid() const { return pid_; }

  std::string output() const {
    std::lock_guard lock(out_->mutex);
    return out_->text;
  }

  // Waits until the output holds the text; the line that holds it.
  std::optional<std::string> wait_line(const std::string& text, std::chrono::seconds within = WAIT) {
    std::unique_lock lock(out_->mutex);
    const std::string& output = out_->text;
    std::size_t at = std::string::npos;
    const bool found =
        out_->changed.wait_for(lock, within, [&] { return (at = output.find(text)) != std::string::npos; });
    if (!found) return std::nullopt;
    const std::size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // The exit code once the process has ended within the time; none if it
  // still runs or was killed.
  std::optional<int> wait_exit(std::chrono::milliseconds within) {
    if (exit_code_) return exit_code_;
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(within.count())) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  bool running() {
    return !exit_code_ && !wait_exit(std::chrono::milliseconds(0));
  }

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
  };
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  std::thread reader_;
};

// The X side of the checks: the program's windows as the window manager
// lists them.
class Screen {
 public:
  explicit Screen(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Screen() { xcb_disconnect(conn_); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  std::vector<std::uint32_t> property(xcb_window_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // The program's top-level windows that are on screen.
  std::vector<xcb_window_t> shown_windows(pid_t pid) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : property(root_, "_NET_CLIENT_LIST")) {
      const auto owner = property(w, "_NET_WM_PID");
      if (owner.empty() || owner.front() != static_cast<std::uint32_t>(pid)) continue;
      auto* attrs = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
      const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attrs);
      if (viewable) out.push_back(w);
    }
    return out;
  }

  std::pair<int, int> size(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
    std::pair<int, int> out{g ? g->width : 0, g ? g->height : 0};
    std::free(g);
    return out;
  }

  // Asks the window manager to close the window, as its close button does.
  void close(xcb_window_t w) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager, as a person's click
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(conn_);
  }

  // Writes what the window shows as a PNG file.
  bool save_png(xcb_window_t w, const fs::path& file) {
    const auto [width, height] = size(w);
    auto* image = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!image || image->depth < 24) {
      std::free(image);
      return false;
    }
    const std::uint8_t* data = xcb_get_image_data(image);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* bgrx = data + (static_cast<std::size_t>(y) * width + x) * 4;
        guchar* rgb = pixels + y * stride + x * 3;
        rgb[0] = bgrx[2];
        rgb[1] = bgrx[1];
        rgb[2] = bgrx[0];
      }
    }
    std::free(image);
    fs::create_directories(file.parent_path());
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// The text after "QTEST <name> " on its line.
std::string after(const std::optional<std::string>& line, const std::string& name) {
  if (!line) return {};
  const std::string head = "QTEST " + name + " ";
  const auto at = line->find(head);
  return at == std::string::npos ? std::string() : line->substr(at + head.size());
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

// One line, so that a difference shows whole.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += key + " ";
  return out;
}

std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!overrides.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

TEST(ProgramSmoke, RunsInARealWindowAgainstTheFakeService) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
  tracker_core::testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  const fs::path runtime = dir.path() / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path script = dir.write("smoke.js", SMOKE_SCRIPT);
  const fs::path ca = dir.path() / "ca.pem";

  XSession session("1280x800x24");
  ASSERT_TRUE(session.ready()) << "the X session didn't come up";

  Child service({FAKE_SERVICE_PROGRAM, "--ca-file", ca.string()}, environment({}));
  const auto listening = service.wait_line("listening on ");
  ASSERT_TRUE(listening) << service.output();
  const std::string origin = listening->substr(listening->find("https://"));

  const auto env = environment({
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DISPLAY", session.display()},
      // No session bus: the program must manage without one.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
      {"QUORVANE_API_ORIGIN", origin},
      {"QUORVANE_EXTRA_CA", ca.string()},
      {"QUORVANE_TEST_SCRIPT", script.string()},
  });
  Screen screen(session.display());

  Child program({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_NE(program.pid(), 0);

  // The page has loaded in a window nobody sees yet.
  const auto start = program.wait_line("QTEST start ");
  ASSERT_TRUE(start) << program.output();
  EXPECT_EQ(after(start, "start"), "hidden");
  EXPECT_TRUE(screen.shown_windows(program.pid()).empty()) << "a window was shown before the page was ready";

  // The page asked for its status and said it is ready: one window of the
  // configured size.
  ASSERT_TRUE(program.wait_line("QTEST shown")) << program.output();
  ASSERT_TRUE(session.wait_for([&] { return screen.shown_windows(program.pid()).size() == 1; }))
      << program.output();
  const xcb_window_t window = screen.shown_windows(program.pid()).front();
  EXPECT_EQ(screen.size(window), (std::pair<int, int>{400, 540}));

  ASSERT_TRUE(program.wait_line("QTEST first-done")) << program.output();
  EXPECT_EQ(joined(keys_of_ok(after(program.wait_line("QTEST status "), "status"))), joined(STATUS_KEYS));
  EXPECT_EQ(after(program.wait_line("QTEST refused "), "refused"),
            R"({"error":{"message":"Please sign in first.","code":null}})");
  EXPECT_EQ(after(program.wait_line("QTEST unknown "), "unknown"),
            R"({"error":"The command no_such_command was not found."})");
  EXPECT_TRUE(screen.save_png(window, fs::path(QUORVANE_ARTIFACTS) / "main-window.png"));

  // The first close shows the hint about closing instead; the next one
  // hides the window and the program stays.
  screen.close(window);
  ASSERT_TRUE(program.wait_line("QTEST hint ")) << program.output();
  EXPECT_FALSE(screen.shown_windows(program.pid()).empty());
  screen.close(window);
  ASSERT_TRUE(program.wait_line("QTEST hidden")) << program.output();
  EXPECT_TRUE(session.wait_for([&] { return screen.shown_windows(program.pid()).empty(); }));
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
