#include "apps/desktop/app/store/quick_notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_fixture.h"
#include "tracker-core/json.h"

namespace quorvane_lib::store {
namespace {

using ::testing::ElementsAre;
using namespace quick_notes;

constexpr const char* TASK = "0190a0b0-c0d0-40e0-80f0-00000000000a";
constexpr const char* PROJECT = "0190a0b0-c0d0-40e0-80f0-00000000000b";

std::string repeat(std::string_view part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

TEST(CutUtf16, KeepsWholeCharactersUpToTheLimit) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string e_acute = "\xC3\xA9";        // U+00E9, one unit
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  } const cases[] = {
      {"", 5, ""},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {repeat("x", 5001), 5000, repeat("x", 5000)},
      {repeat(e_acute, 5001), 5000, repeat(e_acute, 5000)},
      {repeat(emoji, 2501), 5000, repeat(emoji, 2500)},
      {"a" + emoji, 2, "a"},  // the pair is not split
      {"a" + emoji, 3, "a" + emoji},
      {"\xE2\x82\xAC" + emoji + "b", 3, "\xE2\x82\xAC" + emoji},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_utf16(c.text, c.limit), c.kept) << c.text.size() << " " << c.limit;
}

TEST(UuidOrNone, NormalisesTheUsualFormsAndDropsTheRest) {
  const std::string want = "0190a0b0-c0d0-40e0-80f0-00000000000a";
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> result;
  } const cases[] = {
      {std::nullopt, std::nullopt},
      {want, want},
      {"0190A0B0-C0D0-40E0-80F0-00000000000A", want},
      {"0190a0b0c0d040e080f000000000000a", want},
      {"0190A0B0C0D040E080F000000000000A", want},
      {"{0190a0b0-c0d0-40e0-80f0-00000000000a}", want},
      {"urn:uuid:0190a0b0-c0d0-40e0-80f0-00000000000a", want},
      {"", std::nullopt},
      {"project-1", std::nullopt},
      {"0190a0b0c0d040e080f000000000000", std::nullopt},     // 31 digits
      {"0190a0b0c0d040e080f000000000000g", std::nullopt},    // not a digit
      {"{0190a0b0-c0d0-40e0-80f0-00000000000a", std::nullopt},
      {" 0190a0b0-c0d0-40e0-80f0-00000000000a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uuid_or_none(c.text), c.result) << c.text.value_or("<none>");
}

class QuickNotesTest : public testing::StoreFixture {
 protected:
  NewQuickNote note(std::string client_id, std::int64_t written_ms = 1000) {
    NewQuickNote n;
    n.client_id = std::move(client_id);
    n.body = "hello";
    n.written_ms = written_ms;
    return n;
  }

  void add(const NewQuickNote& n) {
    auto ok = store().add_quick_note(n);
    ASSERT_TRUE(ok) << ok.error().text();
  }

  std::vector<std::string> ready() {
    auto notes = store().quick_notes_to_send(50);
    EXPECT_TRUE(notes) << notes.error().text();
    std::vector<std::string> ids;
    for (const auto& n : *notes) ids.push_back(n.client_id);
    return ids;
  }
};

TEST_F(QuickNotesTest, ATaskWinsOverAProjectAndTheChoicesFollowWhatIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> project, task;
    std::string stored;  // project_id, task_id, shared, post
  } const cases[] = {
      {"both", PROJECT, TASK, std::string("<null>,") + TASK + ",0,1"},
      {"task not a UUID", PROJECT, "task-7", std::string(PROJECT) + ",<null>,1,0"},
      {"project only", PROJECT, std::nullopt, std::string(PROJECT) + ",<null>,1,0"},
      {"nothing valid", "x", "y", "<null>,<null>,0,0"},
      {"upper case", "0190A0B0C0D040E080F000000000000B", std::nullopt, std::string(PROJECT) + ",<null>,1,0"},
  };
  for (const Case& c : cases) {
    NewQuickNote n = note(c.name);
    n.project_id = c.project;
    n.task_id = c.task;
    n.shared = true;
    n.post = true;
    add(n);
    EXPECT_EQ(q(std::string("select project_id, task_id, shared, post from quick_notes where client_id = '") +
                c.name + "'"),
              c.stored)
        << c.name;
  }
}

TEST_F(QuickNotesTest, BodyNamesAndPicturesAreKeptWithinTheirLimits) {
  NewQuickNote n = note("n");
  n.body = repeat("\xF0\x9F\x98\x80", 2501);
  for (int i = 0; i < 6; ++i)
    n.pictures.push_back({"p" + std::to_string(i), repeat("n", 201), {std::uint8_t(i)}});
  add(n);
  EXPECT_EQ(q("select length(body) from quick_notes"), "2500");
  EXPECT_EQ(q("select id, length(name), state, tries from quick_note_pictures order by rowid"),
            "p0,200,0,0|p1,200,0,0|p2,200,0,0|p3,200,0,0|p4,200,0,0");
  // Saving the same note again adds nothing.
  n.body = "other";
  add(n);
  EXPECT_EQ(q("select count(*), length(body) from quick_notes"), "1,2500");
}

TEST_F(QuickNotesTest, ANoteIsStoredWholeOrNotAtAll) {
  NewQuickNote n = note("n");
  n.pictures = {{"a", "a.png", {1}}, {"b", "b.png", {2}}};
  exec("create trigger refuse before insert on quick_note_pictures when new.id = 'b' "
       "begin select raise(abort, 'refused'); end");
  ASSERT_FALSE(store().add_quick_note(n));
  EXPECT_TRUE(db().autocommit());
  EXPECT_EQ(q("select (select count(*) from quick_notes) + (select count(*) from quick_note_pictures)"), "0");
}

TEST_F(QuickNotesTest, ANoteIsHeldUntilItsPicturesAreSettled) {
  NewQuickNote n = note("n", 2000);
  n.pictures = {{"z", "z.png", {1}}, {"a", "a.png", {2}}, {"m", "m.png", {3}}};
  add(n);
  add(note("plain", 3000));
  add(note("early", 1000));

  EXPECT_THAT(ready(), ElementsAre("early", "plain"));
  auto waiting = store().waiting_quick_notes();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, 3u) << "a note whose pictures wait is counted";

  auto pictures = store().note_pictures_to_send(2);
  ASSERT_TRUE(pictures);
  EXPECT_THAT(*pictures, ElementsAre(QueuedNotePicture{"z", "z.png", {1}}, QueuedNotePicture{"a", "a.png", {2}}));

  ASSERT_TRUE(store().note_picture_sent("z", true));
  ASSERT_TRUE(store().note_picture_sent("m", true));
  EXPECT_THAT(ready(), ElementsAre("early", "plain")) << "one picture still waits";
  ASSERT_TRUE(store().note_picture_sent("a", false));

  auto notes = store().quick_notes_to_send(50);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 3u);
  EXPECT_EQ((*notes)[1].client_id, "n");
  EXPECT_THAT((*notes)[1].picture_ids, ElementsAre("z", "m")) << "stored ones, in the order added";
  EXPECT_EQ(q("select count(*) from quick_note_pictures where bytes is not null"), "0");
  EXPECT_TRUE(store().note_pictures_to_send(5)->empty());
  EXPECT_EQ(tracker_core::json::write(tracker_core::json::Out((*notes)[1])),
            R"({"clientId":"n","body":"hello","projectId":null,"taskId":null,"shared":false,"post":false,)"
            R"("pictureIds":["z","m"],"writtenAt":"1970-01-01T00:00:02.000Z"})");
  // The limit applies to the ready notes.
  EXPECT_EQ(store().quick_notes_to_send(1)->size(), 1u);
}

TEST_F(QuickNotesTest, AtMostFivePictureIdsTravelWithANote) {
  add(note("n"));
  for (int i = 0; i < 7; ++i)
    exec("insert into quick_note_pictures (id, client_id, name, state) values ('p" + std::to_string(i) +
         "', 'n', 'x', 1)");
  auto notes = store().quick_notes_to_send(50);
  ASSERT_TRUE(notes);
  EXPECT_THAT((*notes)[0].picture_ids, ElementsAre("p0", "p1", "p2", "p3", "p4"));
}

TEST_F(QuickNotesTest, ThePictureIsRefusedAtTheTwentiethFailedUpload) {
  NewQuickNote n = note("n");
  n.pictures = {{"p", "p.png", {9}}, {"done", "d.png", {8}}};
  add(n);
  ASSERT_TRUE(store().note_picture_sent("done", true));
  for (int i = 1; i < NOTE_PICTURE_TRIES; ++i) ASSERT_TRUE(store().note_picture_failed("p"));
  EXPECT_EQ(q("select state, tries, length(bytes) from quick_note_pictures where id = 'p'"), "0,19,1");
  ASSERT_TRUE(store().note_picture_failed("p"));
  EXPECT_EQ(q("select state, tries, bytes from quick_note_pictures where id = 'p'"), "2,20,<null>");
  ASSERT_TRUE(store().note_picture_failed("p"));
  ASSERT_TRUE(store().note_picture_failed("done"));
  EXPECT_EQ(q("select id, state, tries from quick_note_pictures order by id"), "done,1,0|p,2,20");
  EXPECT_THAT(ready(), ElementsAre("n"));
}

TEST_F(QuickNotesTest, SavedNotesGoWithTheirPicturesAllOrNone) {
  for (const char* id : {"a", "b", "c"}) {
    NewQuickNote n = note(id);
    n.pictures = {{std::string(id) + "-p", "x.png", {1}}};
    add(n);
  }
  const std::vector<std::string> saved{"unknown", "a"};
  ASSERT_TRUE(store().quick_notes_saved(saved));
  EXPECT_EQ(q("select client_id from quick_notes order by client_id"), "b|c");
  EXPECT_EQ(q("select id from quick_note_pictures order by id"), "b-p|c-p");

  exec("create trigger refuse before delete on quick_notes when old.client_id = 'c' "
       "begin select raise(abort, 'refused'); end");
  const std::vector<std::string> both{"b", "c"};
  ASSERT_FALSE(store().quick_notes_saved(both));
  EXPECT_TRUE(db().autocommit());
  EXPECT_EQ(q("select client_id from quick_notes order by client_id"), "b|c");
  EXPECT_EQ(q("select count(*) from quick_note_pictures"), "2");
}

TEST_F(QuickNotesTest, TheNoteKeyIsOnOnlyWhenStoredAsTrue) {
  EXPECT_FALSE(key_on(store()));
  ASSERT_TRUE(store().set_meta(meta_key::note_key, true));
  EXPECT_TRUE(key_on(store()));
  ASSERT_TRUE(store().set_meta(meta_key::note_key, false));
  EXPECT_FALSE(key_on(store()));
  ASSERT_TRUE(store().set_meta(meta_key::note_key, std::string("true")));
  EXPECT_FALSE(key_on(store())) << "a text is not a flag";
  exec("drop table meta");
  EXPECT_FALSE(key_on(store())) << "a failing read is off";
}

}  // namespace
}  // namespace quorvane_lib::store
