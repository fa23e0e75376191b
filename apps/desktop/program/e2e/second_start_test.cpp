// A start by hand while the program runs but hangs (stopped, as a hung
// program is): it ends on its own instead of waiting on the program, and
// says why in a dialog; once the program goes on, a start shows its window
// again. A picture of the dialog is kept in the build folder's artifacts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "apps/desktop/app/shell/instance_start.h"
#include "apps/desktop/program/e2e/driven_program.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using ::testing::HasSubstr;

TEST(SecondStart, WhileTheProgramHangsEndsAndSaysSo) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  auto program = world.start_program();
  Person person(world, *program, "second-start");
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  Screen& screen = person.screen();

  ASSERT_EQ(::kill(program->pid(), SIGSTOP), 0);
  struct GoesOn {
    pid_t pid;
    ~GoesOn() { ::kill(pid, SIGCONT); }
  } goes_on{program->pid()};
  auto second = world.start_program();
  std::optional<xcb_window_t> dialog;
  ASSERT_TRUE(world.session().wait_for(
      [&] { return (dialog = screen.shown_window(second->pid(), "Quorvane")).has_value(); }))
      << second->output();
  EXPECT_THAT(second->output(), HasSubstr(std::string(shell::NOT_ANSWERING)));
  EXPECT_TRUE(screen.settled(*dialog).save_png(fs::path(QUORVANE_ARTIFACTS) / "second-start" / "not-answering.png"));
  screen.close(*dialog);
  EXPECT_EQ(second->wait_exit(LONG_WAIT), 1) << second->output();

  ::kill(program->pid(), SIGCONT);
  EXPECT_EQ(world.start_program()->wait_exit(LONG_WAIT), 0);
  EXPECT_TRUE(eventually([&] { return screen.shown_window(program->pid(), "Quorvane").has_value(); }));
}

}  // namespace
}  // namespace quorvane_lib::e2e
