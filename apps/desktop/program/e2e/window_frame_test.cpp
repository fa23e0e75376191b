// The main window's frame is the page's own title bar: the window manager
// draws no title bar or border around it, a drag on the page's bar moves
// the window, and the application menu still opens from the keyboard (F10)
// and keeps its keys. Pictures of the window, and of the screen with the
// menu open, are kept in the build folder's artifacts.

#include <gtest/gtest.h>

#include <string>

#include "apps/desktop/program/e2e/driven_program.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

// The decorations field of _MOTIF_WM_HINTS, when the hints set one.
constexpr std::uint32_t MWM_HINTS_DECORATIONS = 1u << 1;

TEST(WindowFrame, IsThePagesOwnBar) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  auto program = world.start_program();
  Person person(world, *program, "window-frame");
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  Screen& screen = person.screen();
  std::optional<xcb_window_t> found;
  ASSERT_TRUE(world.session().wait_for(
      [&] { return (found = screen.shown_window(program->pid(), "Quorvane")).has_value(); }));
  const xcb_window_t window = *found;

  // Nothing of the window manager's around the page, which fills the window.
  const auto hints = screen.property(window, "_MOTIF_WM_HINTS");
  ASSERT_GE(hints.size(), 3u);
  EXPECT_TRUE((hints[0] & MWM_HINTS_DECORATIONS) != 0 && hints[2] == 0) << "the window asks for decorations";
  EXPECT_EQ(screen.property(window, "_NET_FRAME_EXTENTS"), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(screen.size(window), std::make_pair(400, 540));
  EXPECT_EQ(person.page().origin("main"), screen.position(window));
  EXPECT_TRUE(person.picture("sign-in"));

  // A drag on the page's bar, away from its buttons, moves the window with
  // the pointer.
  const auto bar = person.page().run(
      "main", "const r = document.querySelector('[data-drag-region]').getBoundingClientRect();"
              "return [Math.round(r.left + 120), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(bar && bar->is_array()) << person.page().text("main");
  const auto [x, y] = screen.position(window);
  const int from_x = x + (*bar)[0].get<int>();
  const int from_y = y + (*bar)[1].get<int>();
  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(from_x), std::to_string(from_y)}));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(from_x + 20 * step), std::to_string(from_y + 12 * step)}));
  }
  // The window manager takes the pointer only once the page has asked it
  // to, and moves the window from where the button went down; motion before
  // that went to the page. Nudged at its goal, the pointer brings the window
  // there once the window manager has it.
  const std::string to_x = std::to_string(from_x + 100);
  const std::string to_y = std::to_string(from_y + 60);
  const std::string beside_x = std::to_string(from_x + 99);
  EXPECT_TRUE(eventually(
      [&] {
        return xdotool({"mousemove", beside_x, to_y}) && xdotool({"mousemove", to_x, to_y}) &&
               screen.position(window) == std::make_pair(x + 100, y + 60);
      },
      std::chrono::seconds(20)))
      << "the window is at " << screen.position(window).first << "," << screen.position(window).second
      << " after a drag from " << x << "," << y;
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_EQ(screen.position(window), std::make_pair(x + 100, y + 60));

  // F10 opens the application menu over the page's bar; its second item
  // opens the updates page, and the bar goes again. (A key that comes while
  // a busy window manager still ends the drag is its own: pressed again
  // until the menu shows.)
  ASSERT_TRUE(eventually([&] {
    return person.key("F10") && eventually([&] { return screen.shown_menu().has_value(); }, std::chrono::seconds(10));
  }));
  EXPECT_TRUE(screen.settled(screen.root()).save_png(std::filesystem::path(QUORVANE_ARTIFACTS) / "window-frame" /
                                                    "app-menu-open.png"));
  ASSERT_TRUE(person.key("Down"));
  ASSERT_TRUE(person.key("Return"));
  EXPECT_TRUE(person.sees("Updates")) << person.page().text("main");
  EXPECT_TRUE(person.picture("updates-from-the-menu"));

  // The menu's keys work with the bar hidden: Ctrl+Q quits while no work is
  // open.
  ASSERT_TRUE(person.key("ctrl+q"));
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

// Close pressed with the pointer, then the window opened again: Enter
// presses the view's main action, never Close again. (This desktop has no
// panel for the tray icon, so Close minimises the window.)
TEST(WindowFrame, EnterAfterCloseAndReopenPressesTheViewsMainAction) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  auto program = world.start_program();
  Person person(world, *program, "window-close-focus");
  Screen& screen = person.screen();
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  ASSERT_TRUE(person.sign_in()) << person.page().text("main") << program->output();

  const auto main_action = [&] {
    const auto text = person.page().run(
        "main", "return (document.querySelector('[data-view] [data-autofocus]')?.innerText ?? '').trim();");
    return text && text->is_string() ? text->get<std::string>() : std::string();
  };
  const auto shown = [&] { return screen.shown_window(program->pid(), "Quorvane").has_value(); };
  const auto has_keyboard = [&] { return person.page().run("main", "return document.hasFocus();") == Json(true); };

  ASSERT_TRUE(person.click("Close"));
  ASSERT_TRUE(person.sees_gone());
  // A second launch brings the running program's window back, as the
  // tray's "Open Quorvane" does.
  ASSERT_EQ(world.start_program()->wait_exit(LONG_WAIT), 0);
  ASSERT_TRUE(eventually(shown));
  ASSERT_TRUE(eventually(has_keyboard));
  const std::string action = main_action();
  ASSERT_FALSE(action.empty()) << person.page().text("main");
  ASSERT_TRUE(eventually([&] { return person.focused() == action; })) << "focused: " << person.focused();
  ASSERT_TRUE(person.key_on_view("Return"));
  // The main action of the day's first view starts work, or first asks for
  // a project where the company wants one: either way the window stays.
  EXPECT_TRUE(eventually([&] { return person.phase_is("working")() || main_action() != action; }))
      << person.page().text("main");
  EXPECT_TRUE(shown()) << "Enter closed the window again";
}

}  // namespace
}  // namespace quorvane_lib::e2e
