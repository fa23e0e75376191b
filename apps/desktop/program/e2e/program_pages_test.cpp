// The real program shows its pages: under Xvfb it signs in, starts work,
// shows the main window's day view and opens the quick-note window beside
// it, takes a picture pasted into the note, and sends the hidden pages no
// status; a picture of each window is kept in the build folder's artifacts.

#include <gtest/gtest.h>

#include "apps/desktop/program/e2e/driven_program.h"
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

  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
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
  // The pop-up menu holds the pointer while it is open: closed with the
  // pointer off the window, no button of the page keeps its hover look.
  Screen& screen = person.screen();
  const auto hovered = [&] { return person.page().run("main", "return document.querySelectorAll('button:hover').length;"); };
  ASSERT_TRUE(person.click("More"));
  std::optional<xcb_window_t> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.shown_menu()).has_value(); }, std::chrono::seconds(20)));
  ASSERT_EQ(hovered(), Json(1)) << "the More button under the pointer";
  const int window_x = screen.position(*screen.shown_window(program->pid(), "Quorvane")).first;
  const auto [menu_x, menu_y] = screen.position(*menu);
  const auto [menu_w, menu_h] = screen.size(*menu);
  ASSERT_GT(menu_x + menu_w, window_x + 400) << "the menu reaches past the window";
  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(menu_x + menu_w - 10), std::to_string(menu_y + menu_h / 2)}));
  ASSERT_TRUE(person.key("Escape"));
  ASSERT_TRUE(eventually([&] { return !screen.shown_menu(); }));
  EXPECT_TRUE(eventually([&] { return hovered() == Json(0); }, std::chrono::seconds(10)));

  // The note key is a preference; once on, it opens the note window.
  ASSERT_EQ(person.page().command("main", "set_note_key", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.key("ctrl+alt+n"));
  ASSERT_TRUE(person.sees("Take a note…", "note")) << program->output();
  EXPECT_TRUE(person.picture("note-window", "Quick note"));

  // The note, which stays on top, leaves the main window's buttons in
  // reach: a click there takes the keyboard back to the main window.
  // (Read once both show: on a busy machine the note's page may be slow to
  // acknowledge its opening, and the note is then made again, gone for a
  // moment.)
  std::optional<xcb_window_t> note, main;
  ASSERT_TRUE(eventually([&] {
    note = screen.shown_window(program->pid(), "Quick note");
    main = screen.shown_window(program->pid(), "Quorvane");
    return note && main;
  })) << "the note " << (note ? "shows" : "doesn't show") << ", the main window " << (main ? "shows" : "doesn't show");
  const auto [note_x, note_y] = screen.position(*note);
  const auto [note_w, note_h] = screen.size(*note);
  const auto [main_x, main_y] = screen.position(*main);
  const auto [main_w, main_h] = screen.size(*main);
  EXPECT_TRUE(note_x >= main_x + main_w || main_x >= note_x + note_w || note_y >= main_y + main_h ||
              main_y >= note_y + note_h)
      << "note at " << note_x << "," << note_y << ", main window at " << main_x << "," << main_y;
  const auto has_keyboard = [&](const char* window) { return person.page().run(window, "return document.hasFocus();") == Json(true); };
  ASSERT_TRUE(eventually([&] { return has_keyboard("note"); }));
  ASSERT_TRUE(person.click("Take a Break"));
  ASSERT_TRUE(person.sees("No limit")) << person.page().text("main");
  EXPECT_TRUE(eventually([&] { return has_keyboard("main") && !has_keyboard("note"); }));
  ASSERT_TRUE(person.key("Escape"));
  EXPECT_TRUE(person.sees("worked today")) << "Escape closed the main window's page";
  EXPECT_TRUE(screen.shown_window(program->pid(), "Quick note").has_value());

  // A picture another program put on the clipboard, pasted with Ctrl+V,
  // goes in as a picture file would (the page is handed none itself).
  ASSERT_TRUE(person.click("Take a note…", "note"));
  ASSERT_TRUE(eventually([&] { return has_keyboard("note"); }));
  Child owner({CLIPBOARD_OWNER_PROGRAM}, shell::testing::environment({{"NO_AT_BRIDGE", "1"}}));
  ASSERT_TRUE(owner.wait_line("offered")) << owner.output();
  ASSERT_TRUE(person.key("ctrl+v"));
  EXPECT_TRUE(person.sees("Remove Picture.png", "note", std::chrono::seconds(20))) << person.page().text("note");
  EXPECT_TRUE(person.picture("note-pasted-picture", "Quick note"));

  // A picture copied as a browser copies one (the page is handed only the
  // HTML of it) goes in too; bytes that only say PNG are refused by name.
  const auto pictures = [&] {
    const auto count = person.page().run("note", "return document.querySelectorAll('li img').length;");
    return count && count->is_number_integer() ? count->get<int>() : -1;
  };
  Child browser_copy({CLIPBOARD_OWNER_PROGRAM, "browser"}, shell::testing::environment({{"NO_AT_BRIDGE", "1"}}));
  ASSERT_TRUE(browser_copy.wait_line("offered")) << browser_copy.output();
  ASSERT_TRUE(person.key("ctrl+v"));
  EXPECT_TRUE(eventually([&] { return pictures() == 2; }, std::chrono::seconds(20))) << person.page().text("note");
  Child junk({CLIPBOARD_OWNER_PROGRAM, "junk"}, shell::testing::environment({{"NO_AT_BRIDGE", "1"}}));
  ASSERT_TRUE(junk.wait_line("offered")) << junk.output();
  ASSERT_TRUE(person.key("ctrl+v"));
  EXPECT_TRUE(person.sees("Picture.png couldn't be opened as a picture.", "note", std::chrono::seconds(20)))
      << person.page().text("note");
  EXPECT_EQ(pictures(), 2);

  // Escape in the note closes it.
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
  EXPECT_TRUE(person.picture("main-back-in-view")) << "the window drew nothing when shown again";

  // Work ends with Enter on the working view's End Work. Enter again 300 ms
  // later lands on the next view's Start Work and must start nothing: once
  // the page has seen the Shift sent after it, the program is asked, in
  // line behind any command that Enter would have sent.
  ASSERT_TRUE(eventually([&] { return has_keyboard("main"); }));
  ASSERT_EQ(person.page().run("main", R"JS(
    const end = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "End Work");
    end.focus();
    window.addEventListener("keyup", (e) => { if (e.key === "Shift") window.shiftSeen = true; }, true);
    return document.activeElement === end;)JS"),
            Json(true));
  ASSERT_TRUE(xdotool({"key", "--delay", "300", "Return", "Return", "shift"}));
  ASSERT_TRUE(eventually([&] { return person.page().run("main", "return window.shiftSeen === true;") == Json(true); }));
  EXPECT_EQ(person.page().run("main", R"JS(
    return window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ command: "status", args: {} }))
      .then((reply) => JSON.parse(reply).ok.phase);)JS"),
            Json("not_working"));
  person.page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
  EXPECT_EQ(world.service().held().value("violations", Json()), Json::array());
}

}  // namespace
}  // namespace quorvane_lib::e2e
