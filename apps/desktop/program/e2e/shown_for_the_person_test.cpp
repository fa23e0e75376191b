// The main window asked for by the person while they type in another
// program, with Ctrl+Alt+W or the tray menu's "Open Quorvane", on the X
// test desktop (openbox), on KWin and on Mutter (the window on their
// XWayland). Whether the window was behind the person's program, beside it,
// hidden by the hot key, minimised by its close (these desktops show no
// tray) or by the window manager, it comes forward with the keyboard: the
// keys typed next reach the program, and none of them the person's program.
// Pictures of the openbox screen are kept in the build folder's artifacts.

#include <gtest/gtest.h>

#include <string>

#include "apps/desktop/program/e2e/driven_program.h"
#include "apps/desktop/program/e2e/tray_panel.h"
#include "apps/desktop/program/e2e/typing_desk.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

enum class Away { Behind, Beside, Hidden, ClosedByTheFrame, MinimisedByTheWindowManager };
enum class Act { HotKey, Tray };

struct Phase {
  Away away;
  Act act;
  const char* name;
};

const Phase PHASES[] = {
    {Away::Behind, Act::HotKey, "behind, the hot key"},
    {Away::Beside, Act::HotKey, "beside, the hot key"},
    {Away::Hidden, Act::HotKey, "hidden, the hot key"},
    {Away::ClosedByTheFrame, Act::HotKey, "closed-by-the-frame, the hot key"},
    {Away::MinimisedByTheWindowManager, Act::HotKey, "minimised-by-the-window-manager, the hot key"},
    {Away::Behind, Act::Tray, "behind, the tray"},
    {Away::Hidden, Act::Tray, "hidden, the tray"},
    {Away::ClosedByTheFrame, Act::Tray, "closed-by-the-frame, the tray"},
};

// The keys the main window's page is given from now on: how many, and the
// text they type.
constexpr const char* RECORD_KEYS = R"JS(
  window.__keys = 0;
  window.__typed = "";
  if (!window.__recording) {
    window.__recording = true;
    window.addEventListener("keydown", (e) => {
      window.__keys += 1;
      if (e.key.length === 1) window.__typed += e.key;
    }, true);
  }
  return true;)JS";

class ShownForThePerson : public ::testing::TestWithParam<Desk> {};

TEST_P(ShownForThePerson, TheHotKeyAndTheTrayBringTheWindowForwardWithTheKeyboard) {
  const Desk desk = GetParam();
  if (!TypingDesk::available(desk)) {
    GTEST_SKIP() << "the desktop (Xvfb and openbox, or KWin or Mutter with XWayland), xdotool or zenity is not "
                    "installed";
  }
  World world({}, desk == Desk::Openbox ? World::Screen::Xvfb : World::Screen::Given);
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  const fs::path artifacts = fs::path(QUORVANE_ARTIFACTS) / "shown-for-the-person";
  fs::create_directories(artifacts);
  TypingDesk typing(world, desk, artifacts);
  ASSERT_TRUE(typing.ready(why)) << why;
  Screen& screen = typing.screen();

  auto program = world.start_program(typing.client());
  const PageDriver page(world.driver_socket());
  const auto working = at_work(typing, page, *program);
  ASSERT_TRUE(working) << working.error();
  const xcb_window_t main = *working;
  TrayPanel tray(program->pid());
  ASSERT_TRUE(tray.found()) << program->output();

  const auto typed_in_the_page = [&] {
    const auto typed = page.run("main", "return window.__typed;");
    return typed && typed->is_string() ? without_repeats(typed->get<std::string>()) : std::string();
  };

  for (const Phase& phase : PHASES) {
    SCOPED_TRACE(phase.name);
    switch (phase.away) {
      case Away::Behind:
      case Away::Beside: break;
      case Away::Hidden:
        // Ctrl+Alt+W on the window in front hides it.
        ASSERT_TRUE(typing.hide_by_hot_key(main, program->pid())) << "the hot key didn't hide the window";
        break;
      case Away::ClosedByTheFrame:
        screen.close(main);
        ASSERT_TRUE(eventually([&] { return typing.wm_state(main) == 3; })) << "the close didn't minimise the window";
        break;
      case Away::MinimisedByTheWindowManager:
        ASSERT_TRUE(typing.xdotool({"windowminimize", std::to_string(main)}));
        ASSERT_TRUE(eventually([&] { return typing.wm_state(main) == 3; })) << "the window wasn't minimised";
        break;
    }

    // The person types in their own program.
    const std::string folder = std::string("typist-") + std::to_string(&phase - PHASES);
    Typist typist(typing.display(), world.dir() / folder);
    const std::optional<xcb_window_t> notes = typing.window_of(typist);
    ASSERT_TRUE(notes) << "the person's program didn't show";
    if (phase.away == Away::Beside) {
      // Right of the main window, which is centred, clear of it.
      const auto [x, y] = screen.position(main);
      const int right = x + screen.size(main).first + 40;
      ASSERT_TRUE(typing.xdotool({"windowmove", std::to_string(*notes), std::to_string(right), std::to_string(y)}));
      ASSERT_TRUE(eventually([&] { return screen.position(*notes).first >= right; }));
    }
    ASSERT_TRUE(typing.give_keyboard(*notes)) << "the person's program never had the keyboard";
    ASSERT_TRUE(typing.type("before"));
    ASSERT_EQ(page.run("main", RECORD_KEYS), Json(true));

    // The person asks for the window; again when nothing at all happened (a
    // compositor's virtual keyboard may lose a chord just after it brought a
    // keymap of its own), as a person would.
    const auto page_has_keyboard = [&] { return page.run("main", "return document.hasFocus();") == Json(true); };
    const auto forward = [&] {
      return typing.shown(main, program->pid()) && typing.wm_state(main) == 1 && typing.active() == main &&
             (phase.away == Away::Beside || typing.in_front_of(main, *notes)) && page_has_keyboard();
    };
    for (int i = 0; i < 3; ++i) {
      if (phase.act == Act::HotKey) {
        ASSERT_TRUE(typing.press("ctrl+alt+w"));
      } else {
        ASSERT_TRUE(tray.click("Open Quorvane")) << ::testing::PrintToString(tray.labels());
      }
      const bool answered = eventually(
          [&] { return forward() || (typing.shown(main, program->pid()) && typing.asks_attention(main)); },
          std::chrono::seconds(20));
      if (answered) break;
    }
    const bool forward_with_the_keyboard = eventually(forward);
    EXPECT_TRUE(forward_with_the_keyboard)
        << "shown " << typing.shown(main, program->pid()) << ", state " << typing.wm_state(main) << ", active "
        << typing.active() << " (the window " << main << ", the person's " << *notes << "), in front "
        << typing.in_front_of(main, *notes) << ", asking attention " << typing.asks_attention(main)
        << ", the page has the keyboard " << page_has_keyboard();
    if (!typing.wayland()) {
      EXPECT_TRUE(screen.capture(screen.root())
                      .save_png(artifacts / (std::to_string(&phase - PHASES) + "-" + phase.name + ".png")));
    }

    // What the person types next is the program's. On XWayland the first
    // key to a window just mapped goes nowhere, however long after: a shift,
    // which types nothing, goes first, until the page hears one.
    if (forward_with_the_keyboard) {
      EXPECT_TRUE(eventually([&] {
        return typing.press("shift") && page.run("main", "return window.__keys > 0;") == Json(true);
      }, std::chrono::seconds(20))) << "no key reached the page";
      ASSERT_TRUE(typing.type("after"));
      EXPECT_TRUE(eventually([&] { return typed_in_the_page().ends_with("after"); }, std::chrono::seconds(20)))
          << "the page was given \"" << typed_in_the_page() << "\"";
    }

    // Back in their program, nothing of it reached there.
    ASSERT_TRUE(typing.give_keyboard(*notes));
    ASSERT_TRUE(typing.press("return"));
    EXPECT_EQ(typist.wait_exit(), 0);
    // (On XWayland the first keys a program just opened is sent may go
    // nowhere, as a window just mapped loses its first.)
    const std::string written = without_repeats(typist.output());
    if (typing.wayland()) {
      EXPECT_TRUE(written.size() > 1 && std::string("before\n").ends_with(written)) << typist.output();
    } else {
      EXPECT_EQ(written, "before\n") << typist.output();
    }
  }

  page.command("main", "end_work");
  page.command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Desktops, ShownForThePerson, ::testing::Values(Desk::Openbox, Desk::KWin, Desk::Mutter),
                         desk_test_name);

}  // namespace
}  // namespace quorvane_lib::e2e
