#include "apps/desktop/app/tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/testing/options.h"

namespace quorvane_lib::tray {
namespace {

using quorvane_lib::testing::project;

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
using tracker_core::Phase;
using ::testing::ElementsAre;

TEST(TrayTexts, DurationsAtTheirBoundaries) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 min"}, {59, "59 min"}, {60, "1 h"}, {61, "1 h 1 min"}, {75, "1 h 15 min"}, {120, "2 h"}, {1500, "25 h"},
  };
  for (const auto& [minutes, text] : cases) EXPECT_EQ(duration_text(minutes), text) << minutes;
}

TEST(TrayTexts, StatusLinePerPhase) {
  const std::int64_t now = MONDAY_10;
  struct Case {
    const char* name;
    TrayStatus status;
    const char* line;
  };
  auto at = [&](Phase phase) {
    TrayStatus s;
    s.phase = phase;
    s.now_ms = now;
    return s;
  };
  auto working = [&](std::uint32_t seconds) {
    auto s = at(Phase::Working);
    s.worked_seconds = seconds;
    return s;
  };
  auto lunch = [&](std::optional<std::int64_t> ends, std::optional<std::int64_t> started = std::nullopt) {
    auto s = at(Phase::OnBreak);
    s.break_is_lunch = true;
    s.break_ends_ms = ends;
    s.break_started_ms = started;
    return s;
  };
  auto meeting = [&](std::optional<std::int64_t> started) {
    auto s = at(Phase::InMeeting);
    s.meeting_started_ms = started;
    return s;
  };
  auto on_break = [&](std::int64_t started, bool extra, bool is_lunch) {
    auto s = at(Phase::OnBreak);
    s.break_started_ms = started;
    s.extra_break = extra;
    s.break_is_lunch = is_lunch;
    return s;
  };
  const Case cases[] = {
      {"not working", at(Phase::NotWorking), "Not working · nothing is recorded"},
      {"first minute", working(59), "Working · 0 min today"},
      {"3599 s", working(3599), "Working · 59 min today"},
      {"3600 s", working(3600), "Working · 1 h today"},
      {"3660 s", working(3660), "Working · 1 h 1 min today"},
      {"meeting 119.9 min", meeting(now - 7'194'000), "In a meeting · 1 h 59 min"},
      {"meeting without start", meeting(std::nullopt), "In a meeting · 0 min"},
      {"meeting start in the future", meeting(now + MINUTE), "In a meeting · 0 min"},
      {"lunch ends in 30 001 ms", lunch(now + 30'001), "Lunch · 1 min left"},
      {"lunch ends now", lunch(now), "Lunch · over"},
      {"lunch ended", lunch(now - 1), "Lunch · over"},
      {"lunch 3 540 001 ms left", lunch(now + 3'540'001), "Lunch · 1 h left"},
      {"lunch without end", lunch(std::nullopt, now - 75 * MINUTE), "Lunch · 1 h 15 min"},
      {"lunch and extra", on_break(now - 5 * MINUTE, true, true), "Lunch · 5 min"},
      {"extra break", on_break(now - 5 * MINUTE, true, false), "Extra break · 5 min"},
      {"plain break", on_break(now - 61 * MINUTE, false, false), "On a break · 1 h 1 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(c.status), c.line) << c.name;
}

TEST(TrayTexts, TooltipWarnsWhileTimeIsNotReaching) {
  TrayStatus s;
  EXPECT_EQ(tooltip(s), "Quorvane · Not working · nothing is recorded");
  s.sync_problem = true;
  EXPECT_EQ(tooltip(s), "Quorvane · Not working · nothing is recorded\nYour time isn't reaching your company yet");
  EXPECT_EQ(quit_label(Phase::NotWorking), "Quit");
  EXPECT_EQ(quit_label(Phase::OnBreak), "End Work & Quit");
}

TEST(TrayEntries, PerPhase) {
  TrayStatus s;
  EXPECT_TRUE(action_entries(s, {}).empty()) << "signed out";
  s.signed_in = true;
  s.needs_consent = true;
  EXPECT_TRUE(action_entries(s, {}).empty()) << "consent missing";
  s.needs_consent = false;
  EXPECT_THAT(action_entries(s, {}), ElementsAre(Entry{"work", "Start Work", std::nullopt}));

  s.phase = Phase::Working;
  s.free_break_left_ms = 0;
  EXPECT_THAT(action_entries(s, {}),
              ElementsAre(Entry{"ask-for-break", "Take a Break…", std::nullopt},
                          Entry{"meeting", "Start Meeting…", std::nullopt}, Entry{"end", "End Work", std::nullopt}));
  s.phase = Phase::OnBreak;
  EXPECT_THAT(action_entries(s, {project("p", "P")}),
              ElementsAre(Entry{"back", "Back to Work", std::nullopt}, Entry{"end", "End Work", std::nullopt}));
  s.phase = Phase::InMeeting;
  const auto entries = action_entries(s, {project("p", "P")});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "working-on");
  EXPECT_EQ(entries[1].id, "back");
}

TEST(TrayEntries, BreakChildrenFollowTheFreeTimeLeft) {
  TrayStatus s;
  s.phase = Phase::Working;
  s.signed_in = true;
  auto children = [&](std::int64_t left) {
    s.free_break_left_ms = left;
    const auto entry = action_entries(s, {}).front();
    std::vector<std::string> ids{entry.id};
    if (entry.children) {
      for (const auto& c : *entry.children) ids.push_back(c.id + "=" + c.label);
    }
    return ids;
  };
  EXPECT_THAT(children(59'999), ElementsAre("ask-for-break"));
  EXPECT_THAT(children(60'000), ElementsAre("take-break", "break:lunch=Lunch (1 min)", "break:none=No limit"));
  EXPECT_THAT(children(959'999), ElementsAre("take-break", "break:lunch=Lunch (15 min)", "break:none=No limit"));
  EXPECT_THAT(children(960'000),
              ElementsAre("take-break", "break:15=15 min", "break:lunch=Lunch (16 min)", "break:none=No limit"));
  EXPECT_THAT(children(1'860'000), ElementsAre("take-break", "break:15=15 min", "break:30=30 min",
                                               "break:lunch=Lunch (31 min)", "break:none=No limit"));
  EXPECT_THAT(children(75 * MINUTE + 59'999), ::testing::Contains("break:lunch=Lunch (1 h 15 min)"));
  s.approved_request = "r1";
  EXPECT_THAT(children(60'000), ::testing::Contains("approved:r1=Approved break"));
  EXPECT_THAT(children(59'999), ElementsAre("ask-for-break")) << "an approved break is not offered then";
}

TEST(TrayEntries, ProjectSubmenu) {
  TrayStatus s;
  s.phase = Phase::Working;
  s.signed_in = true;
  std::vector<api::ProjectOption> projects;
  for (int i = 0; i < 17; ++i) projects.push_back(project("p" + std::to_string(i), "P" + std::to_string(i)));
  auto submenu = action_entries(s, projects).front();
  EXPECT_EQ(submenu.label, "Working on: Automatic");
  ASSERT_TRUE(submenu.children);
  ASSERT_EQ(submenu.children->size(), 16u) << "Automatic and the first 15";
  EXPECT_EQ(submenu.children->front(), (Child{"project-automatic", "Automatic (company rules)", true}));
  EXPECT_EQ(submenu.children->back(), (Child{"project:p14", "P14", false}));

  s.project_required = true;
  s.current_project = projects[1];
  submenu = action_entries(s, projects).front();
  EXPECT_EQ(submenu.label, "Working on: P1");
  EXPECT_EQ(submenu.children->size(), 15u);
  EXPECT_EQ(submenu.children->at(1), (Child{"project:p1", "P1", true}));
}

TEST(TrayEntries, ProjectLabelsCarryThePlaceWhereNamesClash) {
  EXPECT_EQ(with_place(project("a", "Site")), "Site");
  EXPECT_EQ(with_place(project("a", "Site", {.client = "Acme"})), "Site (Acme)");
  EXPECT_EQ(with_place(project("a", "Site", {.space = "Ops"})), "Site (Ops)");
  EXPECT_EQ(with_place(project("a", "Site", {.space = "Ops", .client = "Acme"})), "Site (Ops · Acme)");

  TrayStatus s;
  s.phase = Phase::Working;
  s.signed_in = true;
  s.current_project = project("a", "Site", {.client = "Acme"});
  EXPECT_EQ(action_entries(s, {*s.current_project}).front().label, "Working on: Site");
  EXPECT_EQ(action_entries(s, {*s.current_project, project("b", "  SITE ")}).front().label,
            "Working on: Site (Acme)");
}

// An "&" or "_" in a company's or person's name shows as typed: labels are
// kept as written and only GTK's mnemonic mark is escaped when drawn.
TEST(TrayEntries, NamesShowAsTyped) {
  TrayStatus s;
  s.phase = Phase::Working;
  s.signed_in = true;
  s.current_project = project("a", "R&D_ops");
  const auto submenu = action_entries(s, {*s.current_project}).front();
  EXPECT_EQ(submenu.label, "Working on: R&D_ops");
  EXPECT_EQ(submenu.children->back().label, "R&D_ops");
  EXPECT_EQ(menu::mnemonic_safe("R&D_ops__x"), "R&D__ops____x");
}

TEST(TrayEntries, MenuItemsCloseWithOneSeparator) {
  EXPECT_TRUE(action_items({}).empty());
  const auto items = action_items({Entry{"work", "Start Work", std::nullopt},
                                   Entry{"s", "Sub", std::vector<Child>{{"a", "A", std::nullopt}, {"b", "B", true}}}});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], menu::MenuItem::item("work", "Start Work"));
  EXPECT_EQ(items[1].children, (menu::Menu{menu::MenuItem::item("a", "A"), menu::MenuItem::check("b", "B", true)}));
  EXPECT_EQ(items[2].kind, menu::MenuItem::Kind::Separator);
}

TEST(TrayStatusText, ReadsTheStatusJsonAsTheRecord) {
  state::Status s;
  s.phase = Phase::OnBreak;
  s.now_ms = MONDAY_10;
  s.worked_seconds = 99;
  s.break_started_ms = MONDAY_10 - MINUTE;
  s.break_ends_ms = MONDAY_10 + MINUTE;
  s.break_is_lunch = true;
  s.extra_break = true;
  s.sync.problem_kind = "offline";
  s.account = state::Account{};
  s.account->needs_consent = true;
  s.free_break_left_ms = 1234;
  auto request = [](std::string id, tracker_core::RequestKind kind, std::string status, bool used) {
    store::RequestView r;
    r.id = std::move(id);
    r.kind = kind;
    r.status = std::move(status);
    r.used = used;
    return r;
  };
  const auto extra = tracker_core::RequestKind::ExtraBreak;
  const auto pending = request("r0", extra, "pending", false);
  const auto used = request("r1", extra, "approved", true);
  const auto meeting = request("r2", tracker_core::RequestKind::Meeting, "approved", false);
  const auto ready = request("r3", extra, "approved", false);
  s.requests = {pending, used, meeting, ready};
  s.current_project = project("p", "P", {.space = "Ops"});
  s.project_required = true;
  const auto expected = from_status(s);
  EXPECT_EQ(expected.approved_request, "r3");
  auto read = read_status(state::write(s));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, expected);

  EXPECT_FALSE(read_status("{}"));
  EXPECT_FALSE(read_status("not json"));
}

// --- The tray's refresh --------------------------------------------------

class FakeIcon final : public TrayIcon {
 public:
  void set_status_text(const std::string& text) override {
    status = text;
    ++text_sets;
  }
  void set_quit_text(const std::string& text) override {
    quit = text;
    ++text_sets;
  }
  std::expected<void, std::string> set_tooltip(const std::string& text) override {
    tooltips.push_back(text);
    return {};
  }
  std::expected<void, std::string> set_image(Phase phase) override {
    images.push_back(phase);
    return {};
  }
  std::expected<void, std::string> show_actions(const menu::Menu& items) override {
    builds.push_back(items);
    if (fail) return std::unexpected(std::string("no menu"));
    return {};
  }
  void restore_ticks() override { ++restores; }

  std::string status, quit;
  int text_sets = 0;
  std::vector<std::string> tooltips;
  std::vector<Phase> images;
  std::vector<menu::Menu> builds;
  bool fail = false;
  int restores = 0;
};

struct TrayRefresh : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }
  quorvane_lib::testing::RecordingShell shell_;
  FakeIcon icon_;
};

TEST_F(TrayRefresh, ChangesOnlyWhatDiffers) {
  Tray tray(shell_, icon_, app_);
  TrayStatus s;
  s.phase = Phase::Working;
  s.signed_in = true;
  tray.refresh(s);
  tray.refresh(s);
  EXPECT_EQ(icon_.status, "Working · 0 min today");
  EXPECT_EQ(icon_.quit, "End Work & Quit");
  EXPECT_EQ(icon_.text_sets, 2) << "an unchanged status line and quit item are not set again";
  EXPECT_THAT(icon_.images, ElementsAre(Phase::Working));
  EXPECT_EQ(icon_.tooltips.size(), 1u);
  shell_.run_posted();
  EXPECT_EQ(icon_.builds.size(), 1u) << "two equal publishes build once";
  tray.refresh(s);
  EXPECT_EQ(shell_.run_posted(), 0u) << "nothing posted once shown";

  s.phase = Phase::InMeeting;
  tray.refresh(s);
  s.phase = Phase::OnBreak;
  tray.refresh(s);
  EXPECT_THAT(icon_.images, ElementsAre(Phase::Working, Phase::InMeeting, Phase::OnBreak));
  s.sync_problem = true;
  tray.refresh(s);
  s.sync_problem = false;
  tray.refresh(s);
  EXPECT_EQ(icon_.tooltips.back(), "Quorvane · On a break · 0 min");
  EXPECT_EQ(icon_.tooltips.size(), 5u);
  EXPECT_EQ(icon_.status, "On a break · 0 min");
  s.phase = Phase::NotWorking;
  tray.refresh(s);
  EXPECT_EQ(icon_.status, "Not working · nothing is recorded");
  EXPECT_EQ(icon_.quit, "Quit");
}

TEST_F(TrayRefresh, AFailedBuildIsTriedAgain) {
  Tray tray(shell_, icon_, app_);
  icon_.fail = true;
  TrayStatus s;
  s.signed_in = true;
  tray.refresh(s);
  shell_.run_posted();
  icon_.fail = false;
  tray.refresh(s);
  shell_.run_posted();
  EXPECT_EQ(icon_.builds.size(), 2u);
  tray.restore_ticks();
  EXPECT_EQ(icon_.restores, 1);
}

TEST_F(TrayRefresh, WithoutStateOnlyTheFixedPartsChange) {
  Tray tray(shell_, icon_, nullptr);
  tray.refresh_json(state::write(app().status()));
  EXPECT_EQ(icon_.status, "Not working · nothing is recorded");
  EXPECT_EQ(shell_.run_posted(), 0u);
  tray.refresh_json("garbage");
  EXPECT_EQ(icon_.images.size(), 1u);
}

// --- Clicks ---------------------------------------------------------------

struct TrayClicks : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    load();
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
    app().projects.set({project("p1", "P1")});
  }
  Clicks clicks() {
    Clicks c{shell_, note_, app_, quit_tasks_, nullptr, nullptr};
    c.quit_tasks.spawn = [this](std::function<void()> task) { spawned_.push_back(std::move(task)); };
    c.open_website = [this](std::string_view page) -> actions::Result {
      websites_.emplace_back(page);
      return {};
    };
    return c;
  }
  void click(std::string_view id) { on_menu(clicks(), id); }
  tracker_core::Phase phase() { return app().status().phase; }
  bool has(std::string_view call) {
    const auto calls = shell_.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Uses the free break hour up to left_ms.
  void use_free_break(std::int64_t left_ms) {
    act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
    act([](auto& e) { return e.take_break(MONDAY_10, std::nullopt); });
    act([&](auto& e) { return e.back_to_work(MONDAY_10 + HOUR - left_ms); });
    clock_.set_wall_ms(MONDAY_10 + 2 * HOUR);
  }

  quorvane_lib::testing::RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  quick_note::NoteWindow note_{note_threads_};
  actions::QuitTasks quit_tasks_;
  std::vector<std::function<void()>> spawned_;
  std::vector<std::string> websites_;
};

TEST_F(TrayClicks, IdsReachTheirActions) {
  click("open");
  EXPECT_TRUE(has("show"));
  click("work");
  EXPECT_EQ(phase(), Phase::Working);
  click("break:15");
  EXPECT_EQ(phase(), Phase::OnBreak);
  click("back");
  EXPECT_EQ(phase(), Phase::Working);
  shell_.clear();
  click("meeting");
  EXPECT_THAT(shell_.calls(), ElementsAre("show", "emit open-page \"meeting\""));
  shell_.clear();
  click("ask-for-break");
  EXPECT_THAT(shell_.calls(), ElementsAre("show", "emit open-page \"break\""));
  click("project:p1");
  EXPECT_EQ(app().status().current_project->id, "p1");
  click("project-automatic");
  EXPECT_FALSE(app().status().current_project);
  click("unknown-id");
  click("app-quit");
  EXPECT_EQ(phase(), Phase::Working);
  click("end");
  EXPECT_EQ(phase(), Phase::NotWorking);
}

TEST_F(TrayClicks, BackEndsAMeetingOrABreak) {
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  act([](auto& e) { return e.start_meeting(MONDAY_10, "Stand-up"); });
  ASSERT_EQ(phase(), Phase::InMeeting);
  click("back");
  EXPECT_EQ(phase(), Phase::Working);
  click("break:none");
  ASSERT_EQ(phase(), Phase::OnBreak);
  click("back");
  EXPECT_EQ(phase(), Phase::Working);
}

TEST_F(TrayClicks, BreakMinutesReadAsAWholeNumber) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"break:+20", 20 * MINUTE}, {"break:20x", std::nullopt}, {"break:4294967296", std::nullopt}};
  for (const auto& [id, planned] : cases) {
    act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
    click(id);
    const auto s = app().status();
    ASSERT_EQ(s.phase, Phase::OnBreak) << id;
    EXPECT_EQ(s.break_ends_ms ? std::optional(*s.break_ends_ms - *s.break_started_ms) : std::nullopt, planned) << id;
    click("end");
  }
}

TEST_F(TrayClicks, LunchWithLessThanAMinuteLeftIsRefused) {
  use_free_break(59'999);
  ASSERT_EQ(phase(), Phase::Working);
  shell_.clear();
  click("break:lunch");
  EXPECT_EQ(phase(), Phase::Working) << "no lunch without an end";
  EXPECT_EQ(shell_.count("emit action-error"), 1u);
  EXPECT_TRUE(has("show"));
}

TEST_F(TrayClicks, LunchTakesTheWholeMinutesLeft) {
  use_free_break(30 * MINUTE + 59'999);
  click("break:lunch");
  const auto s = app().status();
  ASSERT_EQ(s.phase, Phase::OnBreak);
  EXPECT_TRUE(s.break_is_lunch);
  EXPECT_EQ(*s.break_ends_ms - *s.break_started_ms, 30 * MINUTE);
}

TEST_F(TrayClicks, RefusedProjectClickRestoresTheTicks) {
  FakeIcon icon;
  Tray tray(shell_, icon, app_);
  TrayStatus s;
  s.phase = Phase::Working;
  tray.rebuild_actions(action_entries(s, {project("p1", "P1")}));
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  auto c = clicks();
  c.tray = &tray;
  on_menu(c, "project:gone");
  EXPECT_EQ(icon.restores, 1);
  EXPECT_EQ(shell_.count("emit action-error"), 1u);
}

TEST_F(TrayClicks, QuitEndsWorkFirstWhileWorking) {
  click("quit");
  EXPECT_EQ(spawned_.size(), 1u) << "not working: the background quit";
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  click("more:quit");
  EXPECT_EQ(phase(), Phase::NotWorking);
  EXPECT_EQ(shell_.count("emit action-error"), 0u);
}

TEST_F(TrayClicks, MoreIds) {
  const std::pair<const char*, const char*> pages[] = {
      {"more:today", "today"},         {"more:recorded", "recorded"}, {"more:this-mac", "this-mac"},
      {"more:whats-new", "whats-new"}, {"more:updates", "updates"},   {"more:preferences", "preferences"},
      {"more:sign-out", "sign-out"},
  };
  for (const auto& [id, page] : pages) {
    shell_.clear();
    click(id);
    EXPECT_THAT(shell_.calls(), ElementsAre(std::string("emit open-page \"") + page + "\"")) << id;
  }
  click("more:week");
  click("more:notes");
  click("more:help");
  EXPECT_THAT(websites_, ElementsAre("timesheet", "notes", "help"));
  shell_.clear();
  click("more:note-3");
  EXPECT_TRUE(shell_.calls().empty());

  on_menu(Clicks{shell_, note_, nullptr, {}, nullptr, nullptr}, "more:today");
  EXPECT_TRUE(shell_.calls().empty()) << "no state: ignored";
}

// Both note items ask the note window the clicks were given for the note.
TEST_F(TrayClicks, NoteItemsOpenTheNoteWindow) {
  for (const char* id : {"note", "more:note"}) {
    quick_note::NoteWindow note(note_threads_);
    Clicks c = clicks();
    on_menu(Clicks{c.shell, note, c.app, c.quit_tasks, c.tray, c.open_website}, id);
    EXPECT_TRUE(note.asked().asked) << id;
    EXPECT_FALSE(note_.asked().asked) << id;
  }
}

TEST_F(TrayClicks, UpdateNowBeforeNineteenSeventyKeepsTheOffsetAlone) {
  clock_.set_wall_ms(-5000);
  app().clock_offset_ms.store(700);
  click("more:update-now");
  EXPECT_EQ(app().updates.asked_ms.load(), 700);
  EXPECT_TRUE(app().updates.act_now.load());
}

TEST_F(TrayClicks, CloseHintSequence) {
  close_window(shell_, app_.get());
  EXPECT_EQ(app().status().close_hint, state::CloseHint::Note);
  EXPECT_FALSE(has("hide"));
  close_window(shell_, app_.get());
  EXPECT_TRUE(has("hide"));
  EXPECT_FALSE(app().status().close_hint);
  EXPECT_EQ(meta_text(store::meta_key::close_hint_seen), "true");
  shell_.clear();
  close_window(shell_, app_.get());
  EXPECT_THAT(shell_.calls(), ElementsAre("hide"));

  shell_.clear();
  close_window(shell_, nullptr);
  EXPECT_THAT(shell_.calls(), ElementsAre("hide"));
}

// No panel shows the tray icon: a hidden window would be lost, so closing
// minimises it, without the hint about the tray, and drops a hint already
// shown; once a panel is back, closing hides again.
TEST_F(TrayClicks, WithoutATrayClosingMinimises) {
  shell_.set_tray_shown(false);
  for (int close = 0; close < 2; ++close) close_window(shell_, app_.get());
  close_window(shell_, nullptr);
  EXPECT_THAT(shell_.calls(), ElementsAre("minimize", "minimize", "minimize"));
  EXPECT_FALSE(app().status().close_hint);
  EXPECT_EQ(meta_text(store::meta_key::close_hint_seen), "<none>");

  shell_.set_tray_shown(true);
  close_window(shell_, app_.get());
  ASSERT_EQ(app().status().close_hint, state::CloseHint::Note);
  shell_.set_tray_shown(false);
  shell_.clear();
  close_window(shell_, app_.get());
  EXPECT_FALSE(app().status().close_hint);
  EXPECT_EQ(shell_.count("minimize"), 1u);
  EXPECT_FALSE(has("hide"));

  shell_.set_tray_shown(true);
  shell_.clear();
  close_window(shell_, app_.get());
  EXPECT_EQ(app().status().close_hint, state::CloseHint::Note) << "the hint is offered again";
}

TEST_F(TrayClicks, KeepByClockAnswersTheHint) {
  for (bool keep : {true, false}) {
    close_window(shell_, app_.get());
    keep_by_clock(shell_, app_.get(), keep);
    EXPECT_EQ(meta_text(store::meta_key::tray_by_clock), keep ? "true" : "false");
    EXPECT_EQ(meta_text(store::meta_key::close_hint_seen), "true");
    EXPECT_FALSE(app().status().close_hint);
    EXPECT_TRUE(has("hide"));
  }
}

}  // namespace
}  // namespace quorvane_lib::tray
