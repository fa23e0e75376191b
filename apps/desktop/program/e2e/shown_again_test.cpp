// The main window shown again, by the program or by the window manager,
// as a person meets it: the focus stays where the person put it, or goes
// where Enter can act, and the worked-today counter shows the day's time
// from the first picture. Pictures of the window are kept in the build
// folder's artifacts.

#include <gtest/gtest.h>

#include <string>

#include "apps/desktop/program/e2e/driven_program.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

// The company's settings for these runs: no reminders over the views, and
// the X session's input (posted, as all of it is here) counted as the
// person's.
Json settings(bool project_required) {
  return Json{{"op", "settings"},
              {"settings", {{"scheduleReminders", false}, {"unusualActivityChecks", false}, {"requireProject", project_required}}}};
}

// Minimises the window, or brings it back, as a person does through the
// window manager.
bool minimise(xcb_window_t window) { return xdotool({"windowminimize", "--sync", std::to_string(window)}); }
bool restore(xcb_window_t window) { return xdotool({"windowactivate", "--sync", std::to_string(window)}); }

TEST(WindowShownAgain, TheFocusStaysWhereThePersonPutItOrGoesWhereEnterActs) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  ASSERT_TRUE(world.service().control(settings(true)));
  auto program = world.start_program();
  Person person(world, *program, "window-shown-again-focus");
  Screen& screen = person.screen();
  const auto has_keyboard = [&] { return person.page().run("main", "return document.hasFocus();") == Json(true); };
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  std::optional<xcb_window_t> window;
  ASSERT_TRUE(eventually([&] { return (window = screen.shown_window(program->pid(), "Quorvane")).has_value(); }));

  // Half the password typed, the window minimised and brought back through
  // the window manager: the rest of the typing goes into the password, and
  // Enter sends the whole of it.
  ASSERT_TRUE(person.fill("Email", fake_service::DEMO_EMAIL));
  const std::string password = fake_service::DEMO_PASSWORD;
  const std::string first_half = password.substr(0, password.size() / 2);
  ASSERT_TRUE(person.fill("Password", first_half));
  ASSERT_TRUE(minimise(*window));
  ASSERT_TRUE(eventually([&] { return !screen.shown_window(program->pid(), "Quorvane"); }));
  ASSERT_TRUE(restore(*window));
  ASSERT_TRUE(eventually([&] { return screen.shown_window(program->pid(), "Quorvane").has_value() && has_keyboard(); }));
  EXPECT_EQ(person.focused(), "Password");
  ASSERT_TRUE(person.type(password.substr(first_half.size())));
  const std::string value = std::string(FIND_JS) + "return find('Password')?.value ?? null;";
  EXPECT_TRUE(eventually([&] { return person.page().run("main", value) == Json(password); }, std::chrono::seconds(20)))
      << person.page().run("main", value).value_or(Json()).dump();
  EXPECT_TRUE(person.picture("password-after-restore"));
  ASSERT_TRUE(person.key_on_view("Return"));
  ASSERT_TRUE(person.sees("Choose a project")) << person.page().text("main");

  // Hidden, then shown by Ctrl+Alt+S with a project still to choose: Start
  // Work waits, and the way to choose a project has the focus, so Enter
  // opens the projects.
  ASSERT_EQ(person.page().command("main", "set_shortcuts", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  ASSERT_EQ(person.page().command("main", "hide_window"), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.sees_gone());
  ASSERT_TRUE(person.key("ctrl+alt+s"));
  ASSERT_TRUE(eventually([&] { return screen.shown_window(program->pid(), "Quorvane").has_value() && has_keyboard(); }));
  ASSERT_TRUE(eventually([&] { return person.focused() == "Choose a project"; })) << "focused: " << person.focused();
  EXPECT_TRUE(person.picture("project-to-choose-focused"));
  ASSERT_TRUE(person.key_on_view("Return"));
  EXPECT_TRUE(person.sees("Website")) << person.page().text("main");
  const auto status = person.page().status();
  EXPECT_TRUE(status && (*status)["phase"] == "not_working") << (status ? status->dump() : "no status");

  person.page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

// Keeps, from now on, what the page showed of the worked-today counter:
// each frame drawn ({ms, seconds, paused}, the seconds as shown and whether
// the "Paused" chip was there, read when the frame is made, which on a busy
// machine is well after the time the frame is stamped with) and each status
// it was sent ({ms, worked}). The first frame is asked for now, so it is the
// first one drawn once the page shows.
constexpr const char* RECORD_COUNTER = R"JS(
const shownSeconds = () => {
  const face = [...document.querySelectorAll("p")].find((p) => (p.querySelector(".sr-only")?.textContent ?? "").endsWith("worked today"));
  const text = face?.querySelector("[aria-hidden]")?.textContent ?? "";
  return text === "" ? null : text.split(":").reduce((total, part) => total * 60 + Number(part), 0);
};
const paused = () => [...document.querySelectorAll("button")].some((b) => b.textContent.startsWith("Paused:"));
const kept = { frames: [], statuses: [] };
window.counterSeen = kept;
const frame = () => {
  kept.frames.push({ ms: performance.now(), seconds: shownSeconds(), paused: paused() });
  if (kept.frames.length < 60) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
const hooks = window.__quorvane;
if (!hooks.recordsStatuses) {
  const emit = hooks._emit;
  hooks._emit = (event, payload) => {
    if (event === "status") window.counterSeen.statuses.push({ ms: performance.now(), worked: payload.workedSeconds });
    return emit(event, payload);
  };
  hooks.recordsStatuses = true;
}
return shownSeconds();
)JS";

TEST(WindowShownAgain, TheCounterShowsTheDaysTimeFromTheFirstPicture) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  ASSERT_TRUE(world.service().control(settings(false)));
  auto program = world.start_program();
  Person person(world, *program, "window-shown-again-counter");
  Screen& screen = person.screen();
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  ASSERT_TRUE(person.sign_in()) << person.page().text("main") << program->output();
  ASSERT_TRUE(person.click_until("Start Work", person.phase_is("working"))) << person.page().text("main");
  ASSERT_TRUE(person.sees("worked today"));
  // At work in another program all the while.
  Fidget at_work;

  const auto worked = [&] {
    const auto s = person.page().status();
    return s ? s->value("workedSeconds", 0) : 0;
  };
  const auto shown = [&] { return screen.shown_window(program->pid(), "Quorvane").has_value(); };
  // Away while the time counted, then back; what the page drew from then on.
  const auto away_while_working = [&](const std::function<bool()>& hide, const std::function<bool()>& show) {
    EXPECT_TRUE(hide());
    EXPECT_TRUE(eventually([&] { return !shown(); }));
    const int from = worked();
    // Longer than a pause counts: a counter left as it was would show a
    // time well behind, dimmed as though no time had counted.
    EXPECT_TRUE(eventually([&] { return worked() >= from + 50; }, std::chrono::minutes(3)))
        << "the time didn't count while away";
    EXPECT_TRUE(person.page().run("main", RECORD_COUNTER));
    EXPECT_TRUE(show());
    EXPECT_TRUE(eventually([&] {
      const auto frames = person.page().run("main", "return window.counterSeen.frames.length;");
      return frames && frames->is_number_integer() && frames->get<int>() >= 60;
    })) << "the page drew nothing when shown again";
    return person.page().run("main", "return window.counterSeen;").value_or(Json());
  };
  // The first frame shows the time of the last status the page had, up to
  // the 5 s the counter trails it, and no pause; from there the counter
  // walks a second a second, never rolling up to a time it missed. (A busy
  // machine may fire the tick of a second before the first frame after it.)
  const auto shows_the_days_time = [](const Json& seen, const std::string& how) {
    SCOPED_TRACE(how + ": " + seen.dump());
    ASSERT_TRUE(seen.is_object() && !seen["frames"].empty());
    const Json& first = seen["frames"][0];
    Json last_status;
    for (const Json& s : seen["statuses"])
      if (s["ms"].get<double>() <= first["ms"].get<double>()) last_status = s;
    ASSERT_FALSE(last_status.is_null()) << "no status had come when the window showed";
    ASSERT_TRUE(first["seconds"].is_number_integer()) << "no counter in the first frame";
    EXPECT_GE(first["seconds"].get<int>(), last_status["worked"].get<int>() - 5);
    EXPECT_LE(first["seconds"].get<int>(), last_status["worked"].get<int>() + 30);
    EXPECT_EQ(first["paused"], false);
    int before = first["seconds"].get<int>();
    for (const Json& f : seen["frames"]) {
      const int seconds = f["seconds"].get<int>();
      EXPECT_GE(seconds, before);
      EXPECT_LE(seconds - first["seconds"].get<int>(), 2 + (f["ms"].get<double>() - first["ms"].get<double>()) / 1000);
      before = seconds;
    }
  };

  // Hidden, and shown again as the tray's "Open Quorvane" and a second
  // launch show it.
  const Json from_hidden = away_while_working(
      [&] { return person.page().command("main", "hide_window") == Json{{"ok", nullptr}}; },
      [&] { return world.start_program()->wait_exit(LONG_WAIT) == 0; });
  shows_the_days_time(from_hidden, "shown again after it was hidden");
  EXPECT_TRUE(person.picture("shown-again"));

  // Minimised and brought back through the window manager.
  std::optional<xcb_window_t> window;
  ASSERT_TRUE(eventually([&] { return (window = screen.shown_window(program->pid(), "Quorvane")).has_value(); }));
  const Json from_minimised = away_while_working([&] { return minimise(*window); }, [&] { return restore(*window); });
  shows_the_days_time(from_minimised, "brought back after it was minimised");
  EXPECT_TRUE(person.picture("restored"));

  person.page().command("main", "end_work");
  person.page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
}

}  // namespace
}  // namespace quorvane_lib::e2e
