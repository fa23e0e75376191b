// The real program started with a new version waiting beside it, as an
// update leaves it: the version that dies before it is up gives way to the
// program, and the one that comes up takes the program's place once it has
// settled (its page answered and a tracking cycle ran), having told the
// desktop of the program's file, not of the one it ran from. Under Xvfb
// with the fake service on 127.0.0.1 and a temporary home.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "apps/desktop/app/shell/testing/x_program.h"
#include "apps/desktop/app/updates/self_update.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/shell_extension.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/shell_double.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace quorvane_lib::shell {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::environment;
using tracker_macos::linux_system::testing::A11ySession;
using tracker_macos::linux_system::testing::SessionBus;
using tracker_macos::linux_system::testing::ShellDouble;
using tracker_macos::linux_system::testing::XSession;

constexpr auto WAIT = testing::PROGRAM_WAIT;
constexpr const char* UP = "[quorvane_lib::startup][INFO] Started";

// The build's program under another name, linked when the folder allows it
// (it is large), else copied.
void place(const fs::path& from, const fs::path& to) {
  std::error_code linked;
  fs::create_hard_link(from, to, linked);
  if (linked) fs::copy_file(from, to);
}

// A temporary home, the fake service and an X session, which the program
// is started in.
class ProgramUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    vars = testing::home_under(dir.path(), runtime.path());
    const fs::path ca = dir.path() / "ca.pem";
    service.emplace(std::vector<std::string>{FAKE_SERVICE_PROGRAM, "--ca-file", ca.string()}, environment({}));
    const auto origin = testing::listening_origin(*service);
    ASSERT_TRUE(origin) << service->output();
    session.emplace("1280x800x24");
    ASSERT_TRUE(session->ready()) << "the X session didn't come up";
    vars.insert({
        {"DISPLAY", session->display()},
        {"QUORVANE_API_ORIGIN", *origin},
        {"QUORVANE_EXTRA_CA", ca.string()},
    });
  }

  tracker_core::testing::TempFolder dir;
  const tracker_core::testing::TempFolder runtime{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::map<std::string, std::string> vars;
  std::optional<Child> service;
  std::optional<XSession> session;
};

TEST_F(ProgramUpdate, ANewVersionRunsOnlyOnceItIsUpAndOtherwiseGivesWay) {
  // No session bus: nothing here needs one.
  vars.insert({
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
  });
  const auto env = environment(vars);

  const fs::path program = dir.path() / "app" / "quorvane";
  const fs::path waiting = updates::self_update::waiting_of(program);
  fs::create_directories(program.parent_path());
  place(QUORVANE_TEST_PROGRAM, program);

  // A version the loader can't start (a library this system lacks): the
  // program starts as it was, and the version is gone.
  fs::copy_file(RELAUNCH_HELPER_NEEDS_GONE, waiting);
  {
    Child started({program.string()}, env);
    ASSERT_TRUE(started.wait_line("The new version didn't start (it ended with code 127): this one goes on"))
        << started.output();
    ASSERT_TRUE(started.wait_line(UP)) << started.output();
    EXPECT_FALSE(fs::exists(waiting));
    EXPECT_EQ(started.kill(SIGTERM, WAIT), 0) << started.output();
  }

  // A version that comes up takes the program's place while it runs, once
  // it has settled; the process that tried it passes the session's end on,
  // and ends with it.
  place(QUORVANE_TEST_PROGRAM, waiting);
  Child started({program.string()}, env);
  ASSERT_TRUE(started.wait_line("Trying the new version")) << started.output();
  ASSERT_TRUE(started.wait_line(UP)) << started.output();
  EXPECT_TRUE(tracker_core::testing::poll_until([&] { return !fs::exists(waiting); }, WAIT,
                                                std::chrono::milliseconds(20)))
      << started.output();
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(started.running());
  EXPECT_EQ(started.kill(SIGTERM, WAIT), 0) << started.output();
  EXPECT_EQ(started.output().find("didn't start"), std::string::npos) << started.output();
}

// Runs in the page before its own script: once the window shows, it asks
// for screenshots, as the This PC page's button does.
constexpr const char* ASK_SCRIPT = R"JS(
document.addEventListener("visibilitychange", async () => {
  if (document.visibilityState !== "visible" || window.asked) return;
  window.asked = true;
  const answer = await window.webkit.messageHandlers.quorvane.postMessage(
      JSON.stringify({ command: "ask_permission", args: { kind: "screenRecording" } }));
  console.log("QTEST asked " + answer);
});
)JS";

// A new version on trial runs from the file it waits in, which is gone once
// it has settled: GNOME's extension installed from it (against a stand-in
// for the Shell), and the login item it sets up at its first start, name
// the program's file, which the person starts next.
TEST_F(ProgramUpdate, ANewVersionOnTrialNamesTheProgramsFileToTheDesktop) {
  if (!A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus((dir.path() / "bus.log").string());
  ASSERT_FALSE(bus.address().empty()) << "the session bus did not start";
  ShellDouble shell("45.2", true, 2.0);
  ASSERT_TRUE(shell.ready());
  vars.insert({
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      // GNOME on Wayland, with the window on XWayland (here Xvfb); no
      // compositor answers, as none is needed to install the extension.
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"WAYLAND_DISPLAY", "no-compositor"},
      {"NO_AT_BRIDGE", "1"},
      {"QUORVANE_TEST_SCRIPT", dir.write("ask.js", ASK_SCRIPT).string()},
  });

  const fs::path program = dir.path() / "app" / "quorvane";
  fs::create_directories(program.parent_path());
  place(QUORVANE_TEST_PROGRAM, program);
  place(QUORVANE_TEST_PROGRAM, updates::self_update::waiting_of(program));
  Child started({program.string()}, environment(vars));
  ASSERT_TRUE(started.wait_line("Trying the new version")) << started.output();
  const auto asked = started.wait_line("QTEST asked ");
  ASSERT_TRUE(asked) << started.output();
  EXPECT_NE(asked->find("QTEST asked {\"ok\":null}"), std::string::npos) << *asked;
  EXPECT_EQ(shell.enabled(), 1);

  const fs::path extension = fs::path(vars["XDG_DATA_HOME"]) / "gnome-shell/extensions" /
                             std::string(tracker_macos::linux_system::shell_extension::UUID);
  const auto metadata = nlohmann::json::parse(tracker_core::testing::content_of(extension / "metadata.json"), nullptr,
                                              false);
  ASSERT_TRUE(metadata.is_object()) << "no extension was written";
  EXPECT_EQ(metadata["program"], program.string());
  const std::string login_item =
      tracker_core::testing::content_of(fs::path(vars["XDG_CONFIG_HOME"]) / "autostart/com.quorvane.desktop.desktop");
  EXPECT_NE(login_item.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << login_item;
  EXPECT_EQ(started.kill(SIGTERM, WAIT), 0) << started.output();
}

}  // namespace
}  // namespace quorvane_lib::shell
