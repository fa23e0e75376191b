// The session ends while the person works: a logout (systemd sends SIGTERM
// and, to a session's processes, SIGHUP right after), or the display going
// away. The program ends the work, sends it and exits; the service then
// holds the ended session.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tracker-macos/system/linux/proc.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
    world_ = std::make_unique<World>();
    std::string why;
    ASSERT_TRUE(world_->ready(why)) << why;
    program_ = world_->start_program();
    Person person(*world_, *program_, "session-end");
    ASSERT_TRUE(person.sees_at_start("Sign in")) << program_->output();
    ASSERT_TRUE(person.fill("Email", fake_service::DEMO_EMAIL));
    ASSERT_TRUE(person.fill("Password", fake_service::DEMO_PASSWORD));
    ASSERT_TRUE(person.click_until("Sign in", [&] { return person.page().centre_of("main", "Start Work").has_value(); }))
        << person.page().text("main") << program_->output();
    // Started through the page's own command: how work starts is not what
    // these tests are about.
    ASSERT_EQ(person.page().command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}),
              (Json{{"ok", nullptr}}));
    ASSERT_TRUE(person.status_when([](const Json& s) { return s["phase"] == "working"; }));
  }

  // The program exits by itself, and the service holds the ended session.
  void expect_work_ended_and_sent() {
    EXPECT_EQ(program_->wait_exit(std::chrono::seconds(30)), 0) << program_->output();
    const Json sessions = world_->service().held()["rows"].value("sessions", Json::object());
    ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
    const Json& session = sessions.begin().value();
    EXPECT_EQ(session["endReason"], "ended") << session.dump();
    EXPECT_TRUE(session["endedAt"].is_string()) << session.dump();
  }

  std::unique_ptr<World> world_;
  std::unique_ptr<Child> program_;
};

TEST_F(SessionEnd, ALogoutsSignalsEndWorkAndSendItBeforeTheProgramExits) {
  ::kill(program_->pid(), SIGTERM);
  ::kill(program_->pid(), SIGHUP);
  expect_work_ended_and_sent();
}

// The X server of the test's session: this process's child of that name.
std::optional<pid_t> x_server() {
  namespace proc = tracker_macos::linux_system::proc;
  for (std::int64_t pid : proc::numeric_entries("/proc")) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const auto text = proc::read_file(folder + "/stat");
    const auto stat = text ? proc::parse_stat(*text) : std::nullopt;
    const bool ours = stat && stat->parent == ::getpid();
    if (ours && proc::read_file(folder + "/comm") == "Xvfb\n") return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

TEST_F(SessionEnd, TheDisplayGoingAwayEndsWorkAndSendsItBeforeTheProgramExits) {
  const auto server = x_server();
  ASSERT_TRUE(server);
  ASSERT_EQ(::kill(*server, SIGKILL), 0);
  expect_work_ended_and_sent();
}

}  // namespace
}  // namespace quorvane_lib::e2e
