// The main window brought forward by the program itself (a reminder) while
// the person types in another program, on the X test desktop (openbox), on
// KWin and on Mutter (the window on their XWayland): whether it was open
// behind the person's program, hidden, or minimised by a close (these
// desktops show no tray), it comes forward in front of the person's program
// (on Mutter, which keeps it behind, asking for attention), a minimised one
// where it was, and every key the person types goes on reaching their
// program. Pictures of the openbox screen are kept in the build folder's
// artifacts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/desktop/program/e2e/driven_program.h"
#include "apps/desktop/program/e2e/typing_desk.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

// Where the main window is when the reminder comes: open behind the
// person's program, hidden by the hot key, minimised by the window
// manager's close button or by the page's own close (on a desktop without
// a tray, both minimise it).
enum class Away { Open, Hidden, ClosedByTheFrame, ClosedByThePage };

const char* away_name(Away a) {
  switch (a) {
    case Away::Open: return "open";
    case Away::Hidden: return "hidden";
    case Away::ClosedByTheFrame: return "closed-by-the-frame";
    case Away::ClosedByThePage: return "closed-by-the-page";
  }
  return "";
}

class QuietlyForward : public ::testing::TestWithParam<Desk> {};

TEST_P(QuietlyForward, AReminderBringsTheWindowForwardAndTheKeyboardStaysWithThePerson) {
  const Desk desk = GetParam();
  if (!TypingDesk::available(desk)) {
    GTEST_SKIP() << "the desktop (Xvfb and openbox, or KWin or Mutter with XWayland), xdotool or zenity is not "
                    "installed";
  }
  World world({}, desk == Desk::Openbox ? World::Screen::Xvfb : World::Screen::Given);
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  const fs::path artifacts = fs::path(QUORVANE_ARTIFACTS) / "quietly-forward";
  fs::create_directories(artifacts);
  TypingDesk typing(world, desk, artifacts);
  ASSERT_TRUE(typing.ready(why)) << why;
  Screen& screen = typing.screen();

  auto program = world.start_program(typing.client());
  const PageDriver page(world.driver_socket());
  const auto working = at_work(typing, page, *program);
  ASSERT_TRUE(working) << working.error();
  const xcb_window_t main = *working;
  const auto status = [&] { return page.status().value_or(Json::object()); };

  for (const Away away : {Away::Open, Away::Hidden, Away::ClosedByTheFrame, Away::ClosedByThePage}) {
    SCOPED_TRACE(away_name(away));
    const auto place = screen.position(main);
    switch (away) {
      case Away::Open: break;
      case Away::Hidden:
        // Ctrl+Alt+W on the window in front hides it.
        ASSERT_TRUE(typing.hide_by_hot_key(main, program->pid())) << "the hot key didn't hide the window";
        EXPECT_NE(typing.wm_state(main), 3u) << "minimised rather than hidden";
        break;
      case Away::ClosedByTheFrame:
        screen.close(main);
        ASSERT_TRUE(eventually([&] { return typing.wm_state(main) == 3; })) << "the close didn't minimise the window";
        break;
      case Away::ClosedByThePage:
        ASSERT_EQ(page.command("main", "hide_window"), (Json{{"ok", nullptr}}));
        ASSERT_TRUE(eventually([&] { return typing.wm_state(main) == 3; })) << "the close didn't minimise the window";
        break;
    }

    // The person starts typing in their own program.
    Typist typist(typing.display(), world.dir() / (std::string("typist-") + away_name(away)));
    const std::optional<xcb_window_t> notes = typing.window_of(typist);
    ASSERT_TRUE(notes) << "the person's program didn't show";
    ASSERT_TRUE(typing.give_keyboard(*notes)) << "the person's program never had the keyboard";
    ASSERT_TRUE(typing.type("before"));

    // A short break: the reminder that it is about to end comes at the next
    // cycle, and with it the window. Mutter keeps a window that comes
    // without the focus below the window in use: there the window asking
    // for the person's attention is all it can do.
    ASSERT_EQ(page.command("main", "take_break", Json{{"minutes", 2}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] {
      return status()["prompt"].is_string() && typing.shown(main, program->pid()) && typing.wm_state(main) == 1 &&
             (desk == Desk::Mutter ? typing.asks_attention(main) : typing.in_front_of(main, *notes));
    })) << "prompt " << status()["prompt"].dump() << ", shown " << typing.shown(main, program->pid()) << ", state "
        << typing.wm_state(main) << ", in front " << typing.in_front_of(main, *notes) << ", asking attention "
        << typing.asks_attention(main);
    EXPECT_EQ(typing.active(), *notes) << "the window took the keyboard";
    if (away != Away::Hidden) {
      EXPECT_EQ(screen.position(main), place) << "the window came back elsewhere";
    }
    if (!typing.wayland()) {
      // Once the reminder's view has settled in.
      EXPECT_TRUE(eventually([&] {
        return page.run("main", "return document.querySelector('[data-view][data-keys-ready]') !== null;") == Json(true);
      }));
      EXPECT_TRUE(screen.capture(screen.root()).save_png(artifacts / (std::string(away_name(away)) + ".png")));
    }

    // Every key typed after the window came forward reached the person's
    // program. (Mutter's remote keyboard may drop the first keys a program
    // just opened is sent.)
    ASSERT_TRUE(typing.type(" after"));
    ASSERT_TRUE(typing.press("return"));
    EXPECT_EQ(typist.wait_exit(), 0);
    const std::string written = without_repeats(typist.output());
    if (desk == Desk::Mutter) {
      EXPECT_TRUE(written.ends_with(" after\n")) << typist.output();
    } else {
      EXPECT_EQ(written, "before after\n") << typist.output();
    }

    ASSERT_EQ(page.command("main", "back_to_work"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] {
      const Json s = status();
      return s["phase"] == "working" && s["prompt"].is_null();
    })) << status().dump();
  }

  page.command("main", "end_work");
  page.command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QuietlyForward, ::testing::Values(Desk::Openbox, Desk::KWin, Desk::Mutter),
                         desk_test_name);

}  // namespace
}  // namespace quorvane_lib::e2e
