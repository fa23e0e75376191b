// The session ends while the person works (a logout: systemd sends SIGTERM
// and, to a session's processes, SIGHUP right after): the program ends the
// work, sends it and exits; the service then holds the ended session.

#include <gtest/gtest.h>
#include <signal.h>

#include "apps/desktop/app/e2e/driven_program.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

TEST(SessionEnd, WorkEndsAndReachesTheServiceBeforeTheProgramExits) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  auto program = world.start_program();
  Person person(world, *program, "session-end");

  ASSERT_TRUE(person.sees("Sign in")) << program->output();
  ASSERT_TRUE(person.fill("Email", fake_service::DEMO_EMAIL));
  ASSERT_TRUE(person.fill("Password", fake_service::DEMO_PASSWORD));
  ASSERT_TRUE(person.click_until("Sign in", [&] { return person.page().centre_of("main", "Start Work").has_value(); }))
      << person.page().text("main") << program->output();
  // Started through the page's own command: how work starts is not what
  // this test is about.
  ASSERT_EQ(person.page().command("main", "start_work", Json{{"projectId", "project-1"}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.status_when([](const Json& s) { return s["phase"] == "working"; }));

  ::kill(program->pid(), SIGTERM);
  ::kill(program->pid(), SIGHUP);
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(30)), 0) << program->output();

  const Json sessions = world.service().held()["rows"].value("sessions", Json::object());
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  const Json& session = sessions.begin().value();
  EXPECT_EQ(session["endReason"], "ended") << session.dump();
  EXPECT_TRUE(session["endedAt"].is_string()) << session.dump();
}

}  // namespace
}  // namespace quorvane_lib::e2e
