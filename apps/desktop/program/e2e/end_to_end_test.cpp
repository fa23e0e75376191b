// The whole program as a person uses it, under Xvfb against the fake
// service: sign in with a second factor, agree to the notice, start work on
// a project, type and move the pointer (through XTEST, so it is program
// input), take a break and come back, record a meeting, write a quick note
// with a picture, crash and restart mid-day before the keyring is there
// (which then comes), hide and show the window with the hot key and from
// the tray, get killed mid-minute, end work; the service then holds every
// record the program kept, each once. Last, the
// device is signed out on the server and the program signs out. A picture
// of each step is kept in the build folder's artifacts.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "apps/desktop/program/e2e/driven_program.h"
#include "apps/desktop/program/e2e/tray_panel.h"
#include "apps/desktop/app/sync/sync.h"
#include "tracker-core/clock.h"

namespace quorvane_lib::e2e {
namespace {

using namespace testing;
using Keys = std::set<std::string>;

// One text column of every row a query gives, read from the program's
// database while the program is not running.
Keys column(const fs::path& db, const std::string& sql) {
  Keys out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "couldn't open " << db;
    sqlite3_close(conn);
    return out;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER) {
        out.insert(std::to_string(sqlite3_column_int64(statement, 0)));
      } else {
        const auto* text = sqlite3_column_text(statement, 0);
        out.insert(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(conn);
  return out;
}

// The minutes' keys as the service keeps them: "sessionId|minute".
Keys minute_keys(const fs::path& db) {
  Keys out;
  for (const std::string& row : column(db, "select session_id || '|' || minute_ms from minutes")) {
    const auto bar = row.find('|');
    out.insert(row.substr(0, bar + 1) + tracker_core::iso_utc(std::stoll(row.substr(bar + 1))));
  }
  return out;
}

Keys held_keys(const Json& held, const std::string& kind) {
  Keys out;
  const Json rows = held.value("rows", Json::object()).value(kind, Json::object());
  for (const auto& [key, row] : rows.items()) out.insert(key);
  return out;
}

// A small picture for the note, written as PNG.
fs::path write_picture(const fs::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 48, 32);
  gdk_pixbuf_fill(pixbuf, 0x2563ebff);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return file;
}

// One scripted walk: each step starts from what the steps before left, so it is kept whole.
TEST(EndToEnd, AWorkDayReachesTheServiceOnceThroughRestartsAndSignOut) {
  if (!World::available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
  World world;
  std::string why;
  ASSERT_TRUE(world.ready(why)) << why;
  Service& service = world.service();
  ASSERT_TRUE(service.control(Json{{"op", "needsConsent"}, {"email", fake_service::DEMO_CODE_EMAIL}, {"on", true}}));
  // Somewhere to type that is not the program, clear of the program's
  // window (400 px wide, centred on the 1280 px screen: 440 to 840), which
  // it would otherwise cover in the pictures once brought to the front.
  ASSERT_TRUE(world.session().start({"xmessage", "-geometry", "+880+120", "Somewhere to type"}));

  auto program = world.start_program();
  auto person = std::make_unique<Person>(world, *program, "end-to-end");

  // Sign in: password, then the code.
  ASSERT_TRUE(person->sees_at_start("Sign in")) << program->output();
  ASSERT_TRUE(person->fill("Email", fake_service::DEMO_CODE_EMAIL));
  ASSERT_TRUE(person->fill("Password", fake_service::DEMO_PASSWORD));
  EXPECT_TRUE(person->picture("01-sign-in"));
  ASSERT_TRUE(person->click_until("Sign in", [&] { return person->page().centre_of("main", "Enter your code").has_value(); }))
      << person->page().text("main") << program->output();
  EXPECT_TRUE(person->picture("02-code"));
  ASSERT_TRUE(person->click("Digit 1 of 6"));
  ASSERT_TRUE(person->type(fake_service::DEMO_CODE));

  // The privacy notice.
  ASSERT_TRUE(person->sees("Agree and continue")) << person->page().text("main");
  ASSERT_TRUE(person->click("I have read this notice and I agree to it."));
  EXPECT_TRUE(person->picture("03-notice"));
  ASSERT_TRUE(person->click_until("Agree and continue", [&] { return person->page().centre_of("main", "Start Work").has_value(); }));

  // Work on a project.
  const auto on_website = [&] {
    const auto s = person->page().status();
    return s && (*s)["lastProject"] == fake_service::DEMO_PROJECT;
  };
  ASSERT_TRUE(person->click(person->page().centre_of("main", "Choose a project") ? "Choose a project" : "Working on"));
  ASSERT_TRUE(person->click_until("Website", on_website));
  EXPECT_TRUE(person->picture("04-not-started"));
  ASSERT_TRUE(person->click_until("Start Work", person->phase_is("working"))) << person->page().text("main");
  const auto started = person->page().status();
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["currentProject"]["id"], fake_service::DEMO_PROJECT);
  const Json session_started = (*started)["sessionStartedMs"];

  // Type somewhere else and move the pointer about: input from a program.
  ASSERT_TRUE(xdotool({"search", "--name", "xmessage", "windowactivate", "--sync"}));
  ASSERT_TRUE(person->type("the quick brown fox"));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(700 + i * 40), "300"}));
  EXPECT_TRUE(person->picture("05-working"));

  // A break, and back.
  ASSERT_TRUE(person->click("Take a Break"));
  ASSERT_TRUE(person->click_until("No limit", person->phase_is("on_break")));
  EXPECT_TRUE(person->picture("06-break"));
  ASSERT_TRUE(person->click_until("Back to Work", person->phase_is("working")));

  // A meeting, and back.
  ASSERT_TRUE(person->click("Start Meeting"));
  ASSERT_TRUE(person->fill("Description", "Design review"));
  ASSERT_TRUE(person->click("I'll end it"));
  ASSERT_TRUE(person->click_until("Start Meeting", person->phase_is("in_meeting")));
  EXPECT_TRUE(person->picture("07-meeting"));
  ASSERT_TRUE(person->click_until("Back to Work", person->phase_is("working")));

  // A quick note with a picture, picked in the file chooser by its path.
  const fs::path png = write_picture(world.dir() / "picture.png");
  ASSERT_EQ(person->page().command("main", "set_note_key", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(person->key("ctrl+alt+n"));
  ASSERT_TRUE(person->fill("Note", "Call the client back", "note")) << program->output();
  ASSERT_TRUE(person->click("Add a picture", "note"));
  const std::vector<std::string> chooser = {"search", "--onlyvisible", "--pid", std::to_string(program->pid()),
                                            "--name", "^(Open|Select|Upload).*"};
  ASSERT_TRUE(eventually([&] { return xdotool(chooser); }, std::chrono::seconds(20)));
  // Keys typed before the window manager gives the chooser the focus go
  // elsewhere: the chooser is made active first, and the path typed again
  // (over what an earlier try left) while the chooser stays open.
  bool attached = false;
  for (int attempt = 0; attempt < 3 && !attached; ++attempt) {
    if (!xdotool(chooser)) break;
    auto activate = chooser;
    activate.insert(activate.end(), {"windowactivate", "--sync"});
    ASSERT_TRUE(xdotool(activate));
    if (attempt > 0) {
      ASSERT_TRUE(person->key("ctrl+a"));
    }
    ASSERT_TRUE(person->type(png.string()));
    ASSERT_TRUE(person->key("Return"));
    attached = person->sees("Remove picture.png", "note", std::chrono::seconds(15));
  }
  ASSERT_TRUE(attached) << person->page().text("note");
  // Off the picture button, whose tooltip would cover the note's bottom.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "760"}));
  EXPECT_TRUE(person->picture("08-note", "Quick note"));
  ASSERT_TRUE(person->click("Save", "note"));
  // The picture goes up after the pass that saving wakes; the note itself
  // only in a later pass, up to a working minute after that.
  ASSERT_TRUE(eventually([&] {
    const Json held = service.held();
    return held_keys(held, "notes").size() == 1 && held.value("notePictures", Json::array()).size() == 1;
  }, std::chrono::seconds(150))) << service.held().dump();

  // A restart mid-day after a crash: the open work goes on. (The session's
  // end, SIGTERM, ends the work: see session_end_test.cpp.) The keyring
  // comes after the program, as at a login that starts the program first:
  // the problem line says why the time waits, and once the keyring is there
  // the time goes and the line clears, well before the minute between passes
  // during work has passed.
  EXPECT_EQ(program->kill(SIGKILL), -SIGKILL);
  person.reset();
  world.keyring().stop_keyring();
  program = world.start_program();
  person = std::make_unique<Person>(world, *program, "end-to-end");
  ASSERT_TRUE(person->sees_at_start("worked today")) << program->output();
  ASSERT_TRUE(person->status_when([&](const Json& s) {
    return s["phase"] == "working" && s["sessionStartedMs"] == session_started;
  })) << program->output();
  ASSERT_TRUE(person->status_when([](const Json& s) { return s["sync"]["problem"] == sync::KEYRING_UNREADABLE_PROBLEM; }))
      << program->output();
  ASSERT_TRUE(person->sees(std::string(sync::KEYRING_UNREADABLE_PROBLEM))) << person->page().text("main");
  EXPECT_TRUE(person->picture("09-restarted-before-the-keyring"));
  ASSERT_EQ(world.keyring().start_keyring(), std::nullopt);
  ASSERT_TRUE(person->status_when([](const Json& s) { return s["sync"]["problem"].is_null() && !s["sync"]["lastSyncedMs"].is_null(); },
                                  std::chrono::seconds(30)))
      << program->output();
  EXPECT_TRUE(person->picture("09-restarted"));

  // The hot key: a window behind another comes forward, one in front goes
  // away, a hidden one comes back; also with NumLock on.
  const auto window_shown = [&] { return !person->screen().shown_windows(program->pid()).empty(); };
  const auto window_in_front = [&] {
    const auto active = person->screen().property(person->screen().root(), "_NET_ACTIVE_WINDOW");
    return !active.empty() && std::ranges::count(person->screen().shown_windows(program->pid()), active.front()) == 1;
  };
  ASSERT_EQ(person->page().command("main", "set_shortcuts", Json{{"on", true}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(xdotool({"search", "--name", "xmessage", "windowactivate", "--sync"}));
  ASSERT_FALSE(window_in_front());
  ASSERT_TRUE(person->key("ctrl+alt+w"));
  ASSERT_TRUE(eventually(window_in_front));
  ASSERT_TRUE(person->key("ctrl+alt+w"));
  ASSERT_TRUE(eventually([&] { return !window_shown(); }));
  ASSERT_TRUE(person->key("Num_Lock"));
  ASSERT_TRUE(person->key("ctrl+alt+w"));
  EXPECT_TRUE(eventually(window_in_front)) << "the hot key with NumLock on";
  ASSERT_TRUE(person->key("Num_Lock"));

  // The tray, as the panel reads it: the working day's entries; its "open"
  // brings the hidden window back.
  ASSERT_TRUE(person->key("ctrl+alt+w"));
  ASSERT_TRUE(eventually([&] { return !window_shown(); }));
  TrayPanel tray(program->pid());
  ASSERT_TRUE(tray.found()) << program->output();
  ASSERT_TRUE(eventually([&] {
    const auto labels = tray.labels();
    return std::ranges::count(labels, "End Work") == 1 && std::ranges::count(labels, "Start Meeting…") == 1;
  })) << ::testing::PrintToString(tray.labels());
  ASSERT_TRUE(tray.click("Open Quorvane")) << ::testing::PrintToString(tray.labels());
  EXPECT_TRUE(eventually(window_shown));

  // Killed mid-minute once a minute is kept: nothing kept before is lost.
  const fs::path db = world.data_folder() / "tracker.db";
  ASSERT_TRUE(eventually([&] { return !column(db, "select minute_ms from minutes").empty(); }, std::chrono::seconds(90)));
  ASSERT_TRUE(eventually([] { return tracker_core::SystemClock::instance().wall_ms() % 60'000 > 15'000; }));
  EXPECT_EQ(program->kill(SIGKILL), -SIGKILL);
  person.reset();
  const Keys minutes_before = minute_keys(db);
  ASSERT_FALSE(minutes_before.empty());
  program = world.start_program();
  person = std::make_unique<Person>(world, *program, "end-to-end");
  ASSERT_TRUE(person->sees_at_start("End Work")) << program->output();
  ASSERT_TRUE(person->status_when([&](const Json& s) {
    return s["phase"] == "working" && s["sessionStartedMs"] == session_started;
  })) << program->output();

  // End work; once everything is sent, the program quits.
  ASSERT_TRUE(person->click_until("End Work", person->phase_is("not_working")));
  EXPECT_TRUE(person->picture("10-day-done"));
  ASSERT_TRUE(person->status_when([](const Json& s) {
    return s["sync"]["waitingMinutes"] == 0 && s["sync"]["waitingNotes"] == 0 && !s["sync"]["lastSentMs"].is_null();
  })) << program->output();
  person->page().command("main", "quit");
  ASSERT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();
  person.reset();

  // The service holds what the program kept, each once.
  const Json held = service.held();
  const Keys minutes = minute_keys(db);
  for (const std::string& minute : minutes_before) EXPECT_TRUE(minutes.contains(minute)) << minute;
  EXPECT_EQ(held_keys(held, "minutes"), minutes);
  const Json received = held.value("received", Json::object()).value("minutes", Json::object());
  for (const auto& [key, times] : received.items()) EXPECT_EQ(times, 1) << key;
  EXPECT_EQ(held_keys(held, "sessions"), column(db, "select id from sessions"));
  EXPECT_EQ(held_keys(held, "sessions").size(), 1u);
  EXPECT_EQ(held_keys(held, "breaks"), column(db, "select id from breaks"));
  EXPECT_EQ(held_keys(held, "breaks").size(), 1u);
  EXPECT_EQ(held_keys(held, "requests"), column(db, "select id from requests"));
  EXPECT_EQ(column(db, "select kind from requests"), Keys{"meeting"});
  EXPECT_EQ(held_keys(held, "projectSpans"), column(db, "select id from project_spans"));
  EXPECT_FALSE(held_keys(held, "projectSpans").empty());
  EXPECT_EQ(held_keys(held, "unusual"), column(db, "select id from unusual"));
  EXPECT_EQ(held_keys(held, "notes").size(), 1u);
  for (const char* table : {"sessions", "breaks", "requests", "minutes", "project_spans", "unusual"}) {
    EXPECT_TRUE(column(db, std::string("select 1 from ") + table + " where sent_version < version").empty()) << table;
  }

  // Signed out on the server: the program signs out at its first sync.
  ASSERT_TRUE(service.control(Json{{"op", "signOut"}, {"email", fake_service::DEMO_CODE_EMAIL}}));
  program = world.start_program();
  person = std::make_unique<Person>(world, *program, "end-to-end");
  ASSERT_TRUE(person->sees_at_start("Sign in to go on")) << person->page().text("main") << program->output();
  ASSERT_TRUE(person->status_when([](const Json& s) { return s["account"].is_null() && !s["signedOut"].is_null(); }))
      << program->output();
  EXPECT_TRUE(person->picture("11-signed-out"));
  person->page().command("main", "quit");
  EXPECT_EQ(program->wait_exit(LONG_WAIT), 0) << program->output();

  // The whole day kept the service's contract.
  EXPECT_EQ(service.held().value("violations", Json()), Json::array());
}

}  // namespace
}  // namespace quorvane_lib::e2e
