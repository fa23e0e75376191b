// The program on an X server without the screen-saver and DPMS extensions,
// as XWayland is: over many of the X connection's retry periods (shortened
// for the test) it keeps reading the front program and the input, and the
// number of X connections it holds stays as it was.

#include <gtest/gtest.h>

#include <string>

#include "apps/desktop/program/e2e/driven_program.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

TEST(LackingXServer, TheFrontProgramIsReadAndTheConnectionsStayFlat) {
  if (!World::available() || !tracker_core::testing::installed("xmessage"))
    GTEST_SKIP() << "Xvfb, openbox, xdotool or xmessage is not installed";
  World world({"-extension", "MIT-SCREEN-SAVER", "-extension", "DPMS"});
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  ASSERT_TRUE(world.session().start({"xmessage", "-geometry", "+880+120", "In front"}));

  auto program = world.start_program({{"QUORVANE_TEST_X_RETRY_MS", "1000"}});
  Person person(world, *program, "lacking-x-server");
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  const auto signed_in = sign_in_by_command(person.page());
  ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
  ASSERT_EQ(person.page().command("main", "start_work", Json{{"projectId", fake_service::DEMO_PROJECT}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.status_when([](const Json& s) { return s["phase"] == "working"; }));
  ASSERT_TRUE(xdotool({"search", "--name", "xmessage", "windowactivate", "--sync"}));

  // Settled: the window, the tray, the hot keys and the input watch are up.
  ASSERT_TRUE(person.status_when([](const Json& s) { return s["current"] == "idle"; }));
  const int settled = world.session().clients_of(program->pid());
  ASSERT_GT(settled, 0);

  // A minute the program kept with xmessage in front, once a minute's worth
  // of retry periods has passed. xdotool types into it meanwhile: input from
  // a program, which leaves the person idle and names the program in front.
  const fs::path db = world.data_folder() / "tracker.db";
  const auto settled_at = std::chrono::steady_clock::now();
  auto typed_at = settled_at - std::chrono::seconds(2);
  ASSERT_TRUE(eventually([&] {
    if (std::chrono::steady_clock::now() - typed_at >= std::chrono::seconds(2)) {
      if (!person.type("x")) return false;
      typed_at = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - settled_at >= std::chrono::seconds(60) &&
           std::ranges::any_of(minute_rows(db), [](const MinuteRow& m) { return m.app == "xmessage"; });
  }, std::chrono::seconds(150)))
      << minute_rows(db).size() << " minutes, none with xmessage\n" << program->output();
  EXPECT_EQ(world.session().clients_of(program->pid()), settled) << program->output();
  EXPECT_EQ(person.page().status().value_or(Json::object())["current"], "idle") << "nobody touched anything";
}

}  // namespace
}  // namespace quorvane_lib::e2e
