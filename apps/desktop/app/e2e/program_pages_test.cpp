// The real program shows its pages: under Xvfb it signs in, starts work,
// shows the main window's day view and opens the quick-note window, whose
// pages are sent no status while hidden; a picture of each window is kept
// in the build folder's artifacts.

#include <gtest/gtest.h>

#include "apps/desktop/app/e2e/driven_program.h"
#include "apps/desktop/app/tracker/tracker.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

// Counts the statuses the page is sent from now on, in window.statuses.
constexpr const char* COUNT_STATUSES = R"JS(
const hooks = window.__quorvane;
if (!window.countsStatuses) {
  const emit = hooks._emit;
  hooks._emit = (event, payload) => {
    if (event === "status") window.statuses += 1;
    return emit(event, payload);
  };
  window.countsStatuses = true;
}
window.statuses = 0;
return 0;
)JS";

TEST(ProgramPages, ShowsTheDayViewAndTheNoteWindow) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  auto program = world.start_program();
  Person person(world, *program, "program-pages");

  ASSERT_TRUE(person.sees("Sign in")) << program->output();
  EXPECT_TRUE(person.picture("sign-in"));
  ASSERT_TRUE(person.fill("Email", fake_service::DEMO_EMAIL));
  ASSERT_TRUE(person.fill("Password", fake_service::DEMO_PASSWORD));
  ASSERT_TRUE(person.click_until("Sign in", [&] { return person.page().centre_of("main", "Start Work").has_value(); }))
      << person.page().text("main") << program->output();

  // A project is picked before work starts when the company asks for one.
  if (person.page().centre_of("main", "Choose a project")) {
    ASSERT_TRUE(person.click("Choose a project"));
    // A slow machine may miss the first click: Start Work stays refused
    // until the pick has landed.
    ASSERT_TRUE(person.click_until("Website", [&] {
      const auto s = person.page().status();
      return s && (*s)["lastProject"] == fake_service::DEMO_PROJECT;
    }));
  }
  ASSERT_TRUE(person.click_until("Start Work", person.phase_is("working"))) << person.page().text("main");
  ASSERT_TRUE(person.sees("worked today"));
  EXPECT_TRUE(person.picture("day-view"));

  // The note key is a preference; once on, it opens the note window.
  ASSERT_EQ(person.page().command("main", "set_note_key", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.key("ctrl+alt+n"));
  ASSERT_TRUE(person.sees("Take a note…", "note")) << program->output();
  EXPECT_TRUE(person.picture("note-window", "Quick note"));
  // Escape closes the note (it stays above the main window and may cover
  // its buttons).
  ASSERT_TRUE(person.key("Escape"));
  EXPECT_TRUE(eventually([&] { return !person.screen().shown_window(program->pid(), "Quick note"); }));

  // Out of view a page is sent no status, though one each tracking cycle
  // reaches a page in view while work runs; back in view it has them again.
  ASSERT_EQ(person.page().command("main", "hide_window"), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return !person.screen().shown_window(program->pid(), "Quorvane"); }));
  const auto statuses = [&](const char* window) {
    const auto count = person.page().run(window, "return window.statuses;");
    return count && count->is_number_integer() ? count->get<int>() : -1;
  };
  for (const char* window : {"main", "note"}) ASSERT_TRUE(person.page().run(window, COUNT_STATUSES)) << window;
  std::this_thread::sleep_for(2 * tracker::CYCLE);
  for (const char* window : {"main", "note"}) EXPECT_EQ(statuses(window), 0) << window;
  ASSERT_EQ(world.start_program()->wait_exit(LONG_WAIT), 0);
  ASSERT_TRUE(eventually([&] { return person.screen().shown_window(program->pid(), "Quorvane").has_value(); }));
  EXPECT_TRUE(eventually([&] { return statuses("main") >= 1; }));

  // Work ends, and then the program may quit.
  ASSERT_TRUE(person.click_until("End Work", person.phase_is("not_working")));
  person.page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
  EXPECT_EQ(world.service().held().value("violations", Json()), Json::array());
}

}  // namespace
}  // namespace quorvane_lib::e2e
