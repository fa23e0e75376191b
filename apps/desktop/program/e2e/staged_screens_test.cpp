// The screens only the company's service brings about, walked through once
// by a person at the real program under Xvfb: the day views that the
// company's settings change (a project required, a schedule in a time zone
// far from the machine's, a country with a 24-hour clock), projects with
// spaces, clients and a read-only one, a task, the day's star, a privacy
// notice that changes during work, the question who pays for an AI tool,
// the timesheet's line and the sort-today page, and an update on offer. The
// fake service stages each; a picture of each screen is kept in the build
// folder's artifacts, and the service saw no break of its contract.

#include <gtest/gtest.h>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tools/fake-service/state.h"
#include "tracker-core/clock.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;

// Of two zones far from UTC and about a day apart, the one whose local day
// has longer to run, so that the walk ends on the day it began there.
std::optional<tracker_core::Zone> far_zone(std::int64_t now_ms) {
  const auto auckland = tracker_core::Zone::named("Pacific/Auckland");
  const auto honolulu = tracker_core::Zone::named("Pacific/Honolulu");
  if (!auckland || !honolulu) return std::nullopt;
  return auckland->minute_of_day(now_ms) < honolulu->minute_of_day(now_ms) ? auckland : honolulu;
}

// What the walk stages before the program starts, for the local date there.
std::vector<Json> staging(const std::string& zone, const std::string& date) {
  const Json week = {{"week", date},   {"last", false},       {"worked", 1860},   {"unsorted", 95},
                     {"approvalOn", true}, {"canSubmit", true}, {"status", "open"}, {"notYet", nullptr},
                     {"approver", "manager"}};
  const Json timesheet = {
      {"date", date},
      {"looseTotal", 95},
      {"loose",
       {{{"kind", "app"}, {"name", "Figma"}, {"minutes", 50}, {"suggestion", {{"projectId", "project-3"}}}},
        {{"kind", "site"}, {"name", "github.com"}, {"minutes", 45}, {"suggestion", nullptr}}}},
      {"projects", {{"project-3", {{"name", "Brand refresh"}}}}},
      {"week", week}};
  return {
      {{"op", "settings"},
       {"settings",
        {{"workdayStart", "08:00"},
         {"lunchAt", "12:30"},
         {"workdayEnd", "17:00"},
         {"workDays", {0, 1, 2, 3, 4, 5, 6}},
         {"scheduleReminders", false},
         {"timeZone", zone},
         {"requireProject", true},
         {"country", "DE"},
         {"clock24", true}}}},
      {{"op", "projects"},
       {"projects",
        {{{"id", "project-1"}, {"name", "Website"}, {"client", "Northwind"}, {"color", "blue"}},
         {{"id", "project-3"}, {"name", "Brand refresh"}, {"client", "Contoso"}, {"color", "violet"}, {"space", "Design"}},
         {{"id", "project-4"}, {"name", "Archive 2025"}, {"client", nullptr}, {"color", "amber"}, {"space", "Ops"},
          {"readOnly", true}}}}},
      {{"op", "tasks"},
       {"tasks",
        {{{"id", "task-3"}, {"projectId", "project-3"}, {"number", 3}, {"title", "Pick the new colours"},
          {"parentNumber", nullptr}},
         {{"id", "task-4"}, {"projectId", "project-3"}, {"number", 4}, {"title", "Draft the palette"},
          {"parentNumber", 3}}}}},
      {{"op", "account"}, {"email", fake_service::DEMO_EMAIL}, {"name", "Ada Lovelace"}},
      {{"op", "tolva"}, {"tolva", fake_service::demo_star(date)}},
      {{"op", "aiSeats"}, {"ask", {"claude_code"}}},
      {{"op", "timesheet"}, {"timesheet", timesheet}},
  };
}

// One walk through every staged screen, in the order a person reaches them;
// each step starts from where the last one left, so it is kept whole.
TEST(StagedScreens, EachShowsWhatThePersonMustSee) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  Service& service = world.service();
  const std::int64_t now = tracker_core::SystemClock::instance().wall_ms();
  const auto zone = far_zone(now);
  ASSERT_TRUE(zone) << "the system has no time-zone database";
  const std::string date = zone->date(now);
  for (const Json& op : staging(zone->name(), date)) ASSERT_TRUE(service.control(op)) << op.dump();

  auto program = world.start_program();
  Person person(world, *program, "end-to-end/staged");
  const auto shows = [&](const std::string& text) {
    return eventually([&] { return person.page().text("main").find(text) != std::string::npos; });
  };
  const auto status_is = [&](const std::string& key, const Json& value) {
    return [&, key, value] {
      const auto s = person.page().status();
      return s && (*s)[key] == value;
    };
  };

  // Signed in, the day waits for a project; the schedule is the far zone's,
  // in the 24-hour clock of the company's country.
  ASSERT_TRUE(person.sees_at_start("Sign in")) << program->output();
  ASSERT_TRUE(person.fill("Email", fake_service::DEMO_EMAIL));
  ASSERT_TRUE(person.fill("Password", fake_service::DEMO_PASSWORD));
  ASSERT_TRUE(person.click_until("Sign in", [&] { return person.page().centre_of("main", "Choose a project").has_value(); }))
      << person.page().text("main") << program->output();
  EXPECT_TRUE(shows("Your work day: 08:00 to 17:00")) << person.page().text("main");
  EXPECT_TRUE(shows("Ada")) << person.page().text("main");
  // The reminders' next check, at most a tracker cycle later, applies the
  // company's switch: no reminder.
  EXPECT_TRUE(eventually(status_is("prompt", nullptr), std::chrono::seconds(15)));
  EXPECT_TRUE(person.picture("01-project-required"));

  // The projects, with their places and the read-only one.
  ASSERT_TRUE(person.click("Choose a project"));
  ASSERT_TRUE(shows("Read-only")) << person.page().text("main");
  EXPECT_TRUE(shows("Design · Contoso")) << person.page().text("main");
  EXPECT_TRUE(person.picture("02-projects"));
  ASSERT_TRUE(person.click_until("Brand refresh", status_is("lastProject", "project-3")));
  ASSERT_TRUE(person.click_until("Start Work", person.phase_is("working"))) << person.page().text("main");

  // Working: the star's line, and the project's tasks.
  EXPECT_TRUE(shows("3 of 5. Three pieces in: a steady start.")) << person.page().text("main");
  EXPECT_TRUE(person.picture("03-working-star"));
  ASSERT_TRUE(person.click("Working on: Brand refresh. Change"));
  ASSERT_TRUE(shows("Which task?")) << person.page().text("main");
  EXPECT_TRUE(shows("#4 · subtask of #3")) << person.page().text("main");
  EXPECT_TRUE(person.picture("04-tasks"));
  ASSERT_TRUE(person.click_until("Pick the new colours", [&] {
    const auto s = person.page().status();
    return s && (*s)["currentTask"].is_object() && (*s)["currentTask"]["id"] == "task-3";
  }));

  // The day so far, with the star's pieces.
  ASSERT_TRUE(person.click("worked today"));
  // The day's first stretch is recorded only once its first minute closes,
  // which on a loaded machine can come well after the page opens.
  ASSERT_TRUE(eventually([&] { return person.page().text("main").find("Your star: 3 of 5 pieces") != std::string::npos; },
                         std::chrono::seconds(150)))
      << person.page().text("main");
  ASSERT_TRUE(person.sees("See your stars"));  // scrolled to the star's card
  EXPECT_TRUE(person.picture("05-today-star"));
  ASSERT_TRUE(person.key("Escape"));
  ASSERT_TRUE(person.sees("End Work"));

  // The privacy notice changes during work: agreeing goes back to the day.
  ASSERT_TRUE(service.control(Json{{"op", "needsConsent"}, {"email", fake_service::DEMO_EMAIL}, {"on", true}}));
  ASSERT_EQ(person.page().command("main", "sync_now"), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person.sees("Agree and continue")) << person.page().text("main");
  EXPECT_TRUE(shows("It has changed. Please read it and agree: your work is still being recorded meanwhile."))
      << person.page().text("main");
  EXPECT_TRUE(person.picture("06-notice-changed"));
  ASSERT_TRUE(person.click("I have read this notice and I agree to it."));
  ASSERT_TRUE(person.click_until("Agree and continue", [&] { return person.page().centre_of("main", "End Work").has_value(); }));

  // Once a minute is kept the day has something to sum up; it ends with the
  // question who pays for an AI tool.
  ASSERT_TRUE(eventually([&] {
    const auto today = person.page().command("main", "today");
    return today && today->contains("ok") && !(*today)["ok"].value("stretches", Json::array()).empty();
  }, std::chrono::seconds(150)));
  ASSERT_TRUE(person.click_until("End Work", person.phase_is("not_working")));
  ASSERT_TRUE(shows("Who pays for your Claude Code?")) << person.page().text("main");
  EXPECT_TRUE(person.picture("07-seat-question"));
  ASSERT_TRUE(person.click_until("My own plan", status_is("seatQuestion", nullptr)));

  // The day done, with the star and the timesheet's line; the time without
  // a project is sorted and the week sent.
  ASSERT_TRUE(person.sees("Sort it")) << person.page().text("main");
  EXPECT_TRUE(shows("1 h 35 min today has no project.")) << person.page().text("main");
  EXPECT_TRUE(person.picture("08-day-done"));
  ASSERT_TRUE(person.click("Sort it"));
  ASSERT_TRUE(shows("Brand refresh?")) << person.page().text("main");
  EXPECT_TRUE(shows("1 h 35 min today has no project")) << person.page().text("main");
  EXPECT_TRUE(person.picture("09-sort-today"));
  ASSERT_TRUE(person.click("Yes"));
  ASSERT_TRUE(shows("45 min today has no project")) << person.page().text("main");
  ASSERT_TRUE(person.click("Choose…"));
  ASSERT_TRUE(person.click("Keep without a project"));
  ASSERT_TRUE(person.sees("Submit week")) << person.page().text("main");
  ASSERT_TRUE(person.click("Submit week"));
  ASSERT_TRUE(shows("Week sent. Your manager approves it next.")) << person.page().text("main");
  EXPECT_TRUE(person.picture("10-week-sent"));

  // An update on offer whose signature can't be read, found from the
  // application menu's check: the page says it can't be used, rather than
  // wait for a download that never starts.
  ASSERT_TRUE(service.control(Json{{"op", "offer"},
                                   {"version", "9.9.0"},
                                   {"notes", "- Starts faster\n- Sorts today's time in one go"},
                                   {"signature", "unsigned"},
                                   {"package", "package"}}));
  ASSERT_TRUE(person.key("F10"));
  ASSERT_TRUE(eventually([&] { return person.screen().shown_menu().has_value(); }));
  ASSERT_TRUE(person.key("Down"));
  ASSERT_TRUE(person.key("Return"));
  ASSERT_TRUE(shows("Couldn't check for updates")) << person.page().text("main");
  EXPECT_TRUE(shows("the update it offers can't be used")) << person.page().text("main");
  EXPECT_TRUE(shows("Try again")) << person.page().text("main");
  EXPECT_TRUE(person.picture("11-update-refused"));

  person.page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
  const Json held = service.held();
  EXPECT_EQ(held.value("aiSeatAnswers", Json()), (Json{{fake_service::DEMO_EMAIL, {{"claude_code", "own_plan"}}}}));
  EXPECT_EQ(held.value("sorted", Json::array()).size(), 2u);
  EXPECT_EQ(held.value("submittedWeeks", Json()), (Json::array({Json{{"week", date}}})));
  EXPECT_EQ(held.value("violations", Json()), Json::array());
}

}  // namespace
}  // namespace quorvane_lib::e2e
