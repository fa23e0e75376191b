#include "apps/desktop/app/quick_note/quick_note.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/app/base64/base64.h"
#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-core/json.h"

namespace quorvane_lib::quick_note {
namespace {

using quorvane_lib::testing::MONDAY_10;
using base::lock;
using ::testing::HasSubstr;
namespace key = store::meta_key;

constexpr const char* TASK = "0190a0b0-c0d0-40e0-80f0-00000000000a";

PictureInput picture(std::string name, std::size_t bytes) {
  return {std::move(name), base64::encode(std::string(bytes, '\xAB'))};
}

NoteInput note(std::string body, std::vector<PictureInput> pictures = {}) {
  NoteInput n;
  n.body = std::move(body);
  n.pictures = std::move(pictures);
  return n;
}

NoteInput note_on(std::optional<std::string> project, std::optional<std::string> task) {
  NoteInput n = note("on a place");
  n.project_id = std::move(project);
  n.task_id = std::move(task);
  return n;
}

template <class T>
std::expected<T, std::string> parse(std::string_view text) {
  auto v = tracker_core::json::parse<T>(text);
  if (!v) return std::unexpected(v.error().message);
  return *v;
}

struct QuickNoteTest : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }

  void sign_in() {
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
  }

  std::vector<store::PendingNote> stored_notes() {
    auto s = lock(app().store);
    auto notes = s->quick_notes_to_send(50);
    EXPECT_TRUE(notes) << notes.error().text();
    return notes ? *notes : std::vector<store::PendingNote>{};
  }
  std::vector<store::QueuedNotePicture> stored_pictures() {
    auto s = lock(app().store);
    auto pictures = s->note_pictures_to_send(10);
    EXPECT_TRUE(pictures) << pictures.error().text();
    return pictures ? *pictures : std::vector<store::QueuedNotePicture>{};
  }
  std::uint64_t waiting_notes() {
    auto s = lock(app().store);
    return s->waiting_quick_notes().value_or(99);
  }
  // The database refuses every write to the table from now on.
  void refuse_writes(std::string_view table) {
    auto s = lock(app().store);
    const std::string t(table);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec(
        "create temp trigger refuse_" + t + " before insert on main." + t +
        " begin select raise(abort, 'the disk said no'); end"));
  }
  void keep_draft(std::string body) {
    ASSERT_TRUE(set_draft(app(), Draft{std::move(body), std::nullopt, std::nullopt, false, MONDAY_10}));
  }

  quorvane_lib::testing::RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  NoteWindow note_{note_threads_};
};

TEST(NoteRecords, ReadObjectsAndTheirListForms) {
  EXPECT_EQ(parse<NoteInput>(R"({"body":"hi","post":true,"projectId":null,"extra":1})"),
            (NoteInput{"hi", std::nullopt, std::nullopt, true, {}}));
  EXPECT_EQ(parse<NoteInput>(R"(["hi","p","t",false,[["a.png","YQ=="],{"name":"b","data":""}]])"),
            (NoteInput{"hi", "p", "t", false, {{"a.png", "YQ=="}, {"b", ""}}}));
  EXPECT_EQ(parse<NoteInput>(R"(["hi",null,null,true])"), (NoteInput{"hi", std::nullopt, std::nullopt, true, {}}));
  EXPECT_EQ(parse<Draft>(R"({"savedMs":-5,"post":false,"body":"x","taskId":"t"})"),
            (Draft{"x", std::nullopt, "t", false, -5}));
  EXPECT_EQ(parse<Draft>(R"(["x","p",null,true,7])"), (Draft{"x", "p", std::nullopt, true, 7}));
  EXPECT_EQ(parse<PictureInput>(R"(["a.png","YQ=="])"), (PictureInput{"a.png", "YQ=="}));

  struct Bad {
    std::string_view text;
    std::string_view error;
  } const bad[] = {
      {R"({"body":"a","body":"b","post":true})", "given twice"},
      {R"({"body":"a","post":true,"pictures":[{"name":"a","name":"b","data":""}]})", "given twice"},
      {R"({"post":true})", "missing key \"body\""},
      {R"({"body":"a"})", "missing key \"post\""},
      {R"({"body":"a","post":"yes"})", "post"},
      {R"({"body":"a","post":true,"pictures":null})", "pictures"},
      {R"({"body":"a","post":true,"pictures":[{"name":"a"}]})", "missing key \"data\""},
      {R"(["a"])", "missing key \"post\""},
      {R"("a")", "not an object"},
  };
  for (const Bad& b : bad) {
    const auto read = parse<NoteInput>(b.text);
    ASSERT_FALSE(read) << b.text;
    EXPECT_THAT(read.error(), HasSubstr(b.error)) << b.text;
  }
  EXPECT_FALSE(parse<Draft>(R"({"body":"a","post":true})"));                    // no savedMs
  EXPECT_FALSE(parse<Draft>(R"({"body":"a","post":true,"savedMs":1.5})"));      // not whole
  EXPECT_FALSE(parse<Draft>(R"({"body":"a","post":true,"savedMs":1,"savedMs":2})"));
}

TEST(NoteRecords, WriteEveryKeyInOrder) {
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out(Draft{"x", std::nullopt, "t", true, 5})),
            R"({"body":"x","projectId":null,"taskId":"t","post":true,"savedMs":5})");
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out(NoteSetup{})),
            R"({"draft":null,"key":null,"keyTypes":false})");
}

TEST_F(QuickNoteTest, SavesTheNoteAsTypedDropsTheDraftWakesTheSyncAndPublishes) {
  sign_in();
  keep_draft("half a thought");
  clock_.set_wall_ms(MONDAY_10 + 123);
  app().clock_offset_ms = 1000;
  NoteInput n = note("  Printer on floor 2 is out of toner  ", {picture("toner.png", 3), picture("tray.jpg", 1)});
  n.task_id = TASK;
  n.post = true;

  ASSERT_TRUE(save(shell_, app(), n));

  const auto notes = stored_notes();
  ASSERT_EQ(notes.size(), 0u) << "held back until its pictures are uploaded";
  const auto pictures = stored_pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].name, "toner.png");
  EXPECT_EQ(pictures[0].bytes, std::vector<std::uint8_t>(3, 0xAB));
  EXPECT_EQ(pictures[1].name, "tray.jpg");
  EXPECT_NE(pictures[0].id, pictures[1].id);
  EXPECT_EQ(tracker_core::Uuid::parse(pictures[0].id)->version(), 4u);
  {
    auto s = lock(app().store);
    for (const auto& p : pictures) ASSERT_TRUE(s->note_picture_sent(p.id, true));
  }
  const auto sent = stored_notes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "  Printer on floor 2 is out of toner  ");
  EXPECT_EQ(sent[0].task_id, TASK);
  EXPECT_TRUE(sent[0].post);
  EXPECT_FALSE(sent[0].shared);
  EXPECT_EQ(sent[0].written_ms, MONDAY_10 + 123 + 1000);
  EXPECT_EQ(tracker_core::Uuid::parse(sent[0].client_id)->version(), 4u);

  EXPECT_EQ(meta_text(key::note_draft), "<none>");
  EXPECT_EQ(lock(app().sync_info)->waiting_notes, 1u);
  EXPECT_TRUE(app().sync_wake.try_take());
  EXPECT_EQ(shell_.count("emit status"), 1u);
  EXPECT_EQ(shell_.count("refresh_tray"), 1u);
}

TEST_F(QuickNoteTest, ABlankBodyNeedsAPicture) {
  sign_in();
  EXPECT_EQ(save(shell_, app(), note(" \t\n ")), std::unexpected(std::string(WRITE_SOMETHING)));
  EXPECT_TRUE(save(shell_, app(), note(" \t\n ", {picture("a.png", 1)})));
  EXPECT_EQ(waiting_notes(), 1u);
}

TEST_F(QuickNoteTest, PictureLimitsHoldAtTheirBoundaries) {
  sign_in();
  std::vector<PictureInput> five(5, picture("p.png", 1));
  EXPECT_TRUE(save(shell_, app(), note("five", five)));
  EXPECT_TRUE(save(shell_, app(), note("the largest", {picture("big.png", MAX_PICTURE_BYTES)})));
  EXPECT_EQ(save(shell_, app(), note("too large", {picture("huge.png", MAX_PICTURE_BYTES + 1)})),
            std::unexpected(std::string("huge.png is too big (the limit is 25 MB).")));
  EXPECT_EQ(waiting_notes(), 2u);
  EXPECT_EQ(stored_pictures().size(), 6u);
}

// Each refusal stores nothing, keeps the draft and tells nobody.
TEST_F(QuickNoteTest, RefusalsChangeNothing) {
  // A sixth picture is refused before any is decoded: none of these could be.
  std::vector<PictureInput> six(6, PictureInput{"bad.png", "not Base64"});
  struct Case {
    bool signed_in;
    NoteInput input;
    std::string refusal;
  } const cases[] = {
      {false, note("hello"), std::string(SIGN_IN_FIRST)},
      {true, note("hello", six), "A note takes up to 5 pictures."},
      {true, note("hello", {picture("a.png", 1), {"b.png", "YQ"}}), "b.png couldn't be read."},
      {true, note("hello", {{"c.png", "Y Q=="}}), "c.png couldn't be read."},
      {true, note("hello", {picture("a.png", 1), {"empty.png", ""}}), "empty.png is empty."},
      {true, note("hello", {picture("a.png", 1), picture("huge.png", MAX_PICTURE_BYTES + 1)}),
       "huge.png is too big (the limit is 25 MB)."},
      {true, note(""), std::string(WRITE_SOMETHING)},
      // Places whose ids from the server could not be sent.
      {true, note_on("project-1", std::nullopt), std::string(PROJECT_NOT_SENT)},
      {true, note_on(std::nullopt, "task-1"), std::string(TASK_NOT_SENT)},
      {true, note_on(std::string(TASK), "task-1"), std::string(TASK_NOT_SENT)},
  };
  keep_draft("draft");
  for (const Case& c : cases) {
    if (c.signed_in) sign_in();
    else app().account.set(std::nullopt);
    EXPECT_EQ(save(shell_, app(), c.input), std::unexpected(c.refusal));
  }
  EXPECT_EQ(waiting_notes(), 0u);
  EXPECT_TRUE(stored_pictures().empty());
  EXPECT_THAT(meta_text(key::note_draft), HasSubstr("\"draft\""));
  EXPECT_FALSE(app().sync_wake.try_take());
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(QuickNoteTest, ANoteKeepsThePlaceItWasSavedOn) {
  sign_in();
  constexpr const char* PROJECT = "0190a0b0-c0d0-70e0-80f0-0000000000e1";
  ASSERT_TRUE(save(shell_, app(), note_on(PROJECT, std::nullopt)));
  clock_.advance_ms(1);
  // On a task the project is never sent, so its id doesn't matter.
  ASSERT_TRUE(save(shell_, app(), note_on("project-1", std::string(TASK))));
  const auto notes = stored_notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].project_id, PROJECT);
  EXPECT_EQ(notes[0].task_id, std::nullopt);
  EXPECT_EQ(notes[1].project_id, std::nullopt);
  EXPECT_EQ(notes[1].task_id, TASK);
}

TEST_F(QuickNoteTest, AFailedSaveKeepsTheDraft) {
  sign_in();
  keep_draft("draft");
  refuse_writes("quick_note_pictures");
  const auto saved = save(shell_, app(), note("hello", {picture("a.png", 2)}));
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::StartsWith(std::string(SAVE_FAILED)));
  EXPECT_THAT(saved.error(), HasSubstr("the disk said no"));
  EXPECT_EQ(waiting_notes(), 0u) << "the note went with its picture";
  EXPECT_THAT(meta_text(key::note_draft), HasSubstr("\"draft\""));
  EXPECT_FALSE(app().sync_wake.try_take());
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(QuickNoteTest, ADraftIsKeptAcrossARestartUntilDropped) {
  const Draft draft{"Ask about the", "0190a0b0-c0d0-40e0-80f0-00000000000b", std::nullopt, true, MONDAY_10};
  ASSERT_TRUE(set_draft(app(), draft));
  load();
  EXPECT_EQ(quick_note::setup(app()).draft, draft);

  // A blank body, like none at all, drops it.
  ASSERT_TRUE(set_draft(app(), Draft{"  \n", std::nullopt, std::nullopt, false, MONDAY_10}));
  EXPECT_EQ(meta_text(key::note_draft), "<none>");
  EXPECT_EQ(quick_note::setup(app()).draft, std::nullopt);
  ASSERT_TRUE(set_draft(app(), draft));
  ASSERT_TRUE(set_draft(app(), std::nullopt));
  EXPECT_EQ(quick_note::setup(app()).draft, std::nullopt);
}

TEST_F(QuickNoteTest, ADraftTheDatabaseRefusesIsReported) {
  refuse_writes("meta");
  const auto kept = set_draft(app(), Draft{"x", std::nullopt, std::nullopt, false, 1});
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error(), ::testing::StartsWith(std::string(DRAFT_FAILED)));
  EXPECT_THAT(kept.error(), HasSubstr("the disk said no"));
}

TEST_F(QuickNoteTest, SetupReadsUnreadableValuesAsNone) {
  before_load([&](store::Store& s) {
    put_meta_text(s, key::note_draft, R"({"body":"x"})");
    put_meta_text(s, key::note_key, R"("yes")");
  });
  load();
  EXPECT_EQ(quick_note::setup(app()), NoteSetup{});
  EXPECT_FALSE(key_on(app()));
}

TEST_F(QuickNoteTest, TheNoteKeyIsOnOnlyWhenTheSystemGaveIt) {
  const std::string k(NOTE_KEY);
  shell_.take_key(k);
  EXPECT_EQ(set_key(shell_, note_, app(), true), std::unexpected(std::string(KEY_TAKEN)));
  EXPECT_EQ(meta_text(key::note_key), "false");
  EXPECT_EQ(quick_note::setup(app()).key, false);
  EXPECT_FALSE(shell_.hot_key_registered(k));

  quorvane_lib::testing::RecordingShell free_shell;
  EXPECT_TRUE(set_key(free_shell, note_, app(), true));
  EXPECT_TRUE(set_key(free_shell, note_, app(), true));
  EXPECT_EQ(free_shell.count("register_hot_key"), 1u) << "registered once";
  EXPECT_TRUE(free_shell.hot_key_registered(k));
  EXPECT_TRUE(key_on(app()));
  EXPECT_EQ(quick_note::setup(app()).key, true);
  ASSERT_TRUE(free_shell.press(k));
  EXPECT_TRUE(note_.asked().asked) << "the key opens the note window it was given";

  EXPECT_TRUE(set_key(free_shell, note_, app(), false));
  EXPECT_TRUE(set_key(free_shell, note_, app(), false));
  EXPECT_EQ(free_shell.count("unregister_hot_key"), 1u) << "only a registered key is unregistered";
  EXPECT_FALSE(free_shell.hot_key_registered(k));
  EXPECT_EQ(meta_text(key::note_key), "false");
  EXPECT_FALSE(key_on(app()));
}

}  // namespace
}  // namespace quorvane_lib::quick_note
