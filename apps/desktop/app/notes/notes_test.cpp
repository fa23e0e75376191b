#include "apps/desktop/app/notes/notes.h"

#include <gtest/gtest.h>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "tracker-core/json.h"

namespace quorvane_lib::notes {
namespace {

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MONDAY_10;
using base::lock;
namespace key = store::meta_key;

// Local midnight of Monday in the default zone (+05:30).
constexpr std::int64_t MONDAY = MONDAY_10 - 10 * HOUR;

struct NotesTest : quorvane_lib::testing::AppFixture {
  void keep_auto_ended(AutoEnded notice) {
    auto s = lock(app().store);
    app().notes.set_auto_ended(*s, notice);
  }
};

TEST_F(NotesTest, AnAutoEndNoticeLastsTheDayItBelongsTo) {
  load();
  keep_auto_ended({MONDAY_10 - HOUR, 60, MONDAY, EndCause::Inactive});
  clock_.advance_ms(12 * HOUR);  // 22:00, the same working day
  load();
  EXPECT_EQ(app().notes.auto_ended.get(), (AutoEnded{MONDAY_10 - HOUR, 60, MONDAY, EndCause::Inactive}));
  clock_.advance_ms(2 * HOUR + 1);  // past local midnight
  load();
  EXPECT_FALSE(app().notes.auto_ended.get());
  EXPECT_EQ(meta_text(key::auto_ended), "<none>") << "the old notice's key is deleted";
}

TEST_F(NotesTest, ASignedOutNoticeStaysOnAnyDayUntilCleared) {
  load();
  app().signed_out_by_server(std::nullopt);
  clock_.advance_ms(3 * 24 * HOUR);
  load();
  EXPECT_EQ(app().notes.signed_out.get(), (SignedOut{MONDAY_10, std::nullopt}));
  EXPECT_EQ(meta_text(key::signed_out), R"({"atMs":1717389000000,"dayEndedMs":null})");
  app().forget_signed_out();
  load();
  EXPECT_FALSE(app().notes.signed_out.get());
}

TEST_F(NotesTest, StoredTextsReadAsTheirNoticeOrAsNone) {
  struct Case {
    const char* auto_ended;
    const char* signed_out;
    std::optional<AutoEnded> auto_expected;
    std::optional<SignedOut> signed_expected;
  } cases[] = {
      {R"({"endedMs":5,"idleMinutes":60,"dayStartMs":1717353000000})",
       R"({"atMs":7,"dayEndedMs":null})",
       AutoEnded{5, 60, MONDAY, EndCause::Inactive},
       SignedOut{7, std::nullopt}},
      {R"({"endedMs":5,"idleMinutes":60,"dayStartMs":1717353000000,"cause":"shutdown","x":1})",
       R"({"atMs":7,"dayEndedMs":9})",
       AutoEnded{5, 60, MONDAY, EndCause::Shutdown},
       SignedOut{7, 9}},
      {R"({"endedMs":5,"idleMinutes":60,"dayStartMs":1717353000000,"cause":"logged_out"})",
       R"({"atMs":7,"dayEndedMs":null})",
       AutoEnded{5, 60, MONDAY, EndCause::LoggedOut},
       SignedOut{7, std::nullopt}},
      {R"({"endedMs":5,"idleMinutes":60,"dayStartMs":1717353000000,"cause":"stopped"})",
       R"({"atMs":7,"dayEndedMs":null})",
       AutoEnded{5, 60, MONDAY, EndCause::Stopped},
       SignedOut{7, std::nullopt}},
      {R"({"endedMs":5,"idleMinutes":60,"dayStartMs":1717353000000,"cause":"sleep"})",
       R"({"dayEndedMs":9})",
       std::nullopt,
       std::nullopt},
      {R"({"endedMs":5,"dayStartMs":1717353000000})", "not json", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    app_.reset();
    before_load([&](store::Store& s) {
      put_meta_text(s, key::auto_ended, c.auto_ended);
      put_meta_text(s, key::signed_out, c.signed_out);
    });
    load();
    EXPECT_EQ(app().notes.auto_ended.get(), c.auto_expected) << c.auto_ended;
    EXPECT_EQ(app().notes.signed_out.get(), c.signed_expected) << c.signed_out;
  }
}

TEST_F(NotesTest, TheLaterOfTwoEndsWinsAndClearingTwiceIsFine) {
  load();
  keep_auto_ended({MONDAY_10, 60, MONDAY, EndCause::Inactive});
  keep_auto_ended({MONDAY_10 + HOUR, 30, MONDAY, EndCause::Shutdown});
  load();
  EXPECT_EQ(app().notes.auto_ended.get(), (AutoEnded{MONDAY_10 + HOUR, 30, MONDAY, EndCause::Shutdown}));
  app().forget_auto_end();
  app().forget_auto_end();
  EXPECT_FALSE(app().notes.auto_ended.get());
  EXPECT_EQ(meta_text(key::auto_ended), "<none>");
}

TEST_F(NotesTest, AFailedWriteKeepsTheNewNoticeInMemory) {
  load();
  {
    auto s = lock(app().store);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec(
        "create trigger no_notes before insert on meta when new.key = 'signedOut' "
        "begin select raise(abort, 'refused'); end"));
  }
  app().signed_out_by_server(MONDAY_10);
  EXPECT_EQ(app().notes.signed_out.get(), (SignedOut{MONDAY_10, MONDAY_10}));
  EXPECT_EQ(meta_text(key::signed_out), "<none>");
}

}  // namespace
}  // namespace quorvane_lib::notes
