#include "apps/desktop/app/commands/account_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <fstream>
#include <iterator>
#include <functional>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/commands/timesheet_commands.h"
#include "apps/desktop/app/updates/updater.h"
#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "apps/desktop/app/credentials/testing/secret_service_session.h"
#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/sync/sync.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/testing/service_fault.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"

namespace quorvane_lib::commands {
namespace {

using fake_service::Fault;
using fake_service::FaultKind;
using fake_service::Json;
using fake_service::State;
using testing::fault_on;
using testing::MINUTE;
using testing::MONDAY_10;

constexpr const char* ASHA = "asha@example.com";
constexpr const char* RAVI = "ravi@example.com";
constexpr const char* SESSION = "0190a0b0-c0d0-70e0-80f0-000000000001";

class AccountCommandsTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    auto started = fake_service::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    fake->with([](State& s) {
      s.add_account(ASHA, "pw-a", "Asha");
      s.add_account(RAVI, "pw-r", "Ravi");
      s.server_time_ms = MONDAY_10;
    });
    keyring = std::make_shared<credentials::MemoryStore>();
    credentials::install(std::shared_ptr<credentials::CredentialStore>(keyring));
    state::LoadSetup s = setup();
    s.api->origin = fake->origin();
    s.api->extra_ca_pem = fake->ca_pem();
    s.api->clock = &clock_;
    auto loaded = state::AppState::load(s);
    ASSERT_TRUE(loaded) << loaded.error().text;
    app_ = std::move(*loaded);
  }

  void TearDown() override {
    app_.reset();
    fake.reset();
    credentials::install(std::shared_ptr<credentials::CredentialStore>(std::make_shared<credentials::MemoryStore>()));
  }

  AccountContext context() { return {shell, app_, note_window}; }

  std::expected<SignInResult, CommandError> sign_in_as(std::string_view email, std::string_view password,
                                                       std::optional<std::string_view> code = std::nullopt) {
    return sign_in(context(), email, password, code);
  }

  // Bodies of the requests to a path of the API, as JSON.
  std::vector<Json> bodies_to(std::string_view path) {
    std::vector<Json> out;
    for (const auto& seen : fake->with([](State& s) { return s.seen; })) {
      if (seen.path == "/api/desktop" + std::string(path)) out.push_back(seen.body.empty() ? Json() : Json::parse(seen.body));
    }
    return out;
  }

  std::int64_t count(std::string_view table) {
    auto s = base::lock(app().store);
    auto st = store::StoreProbe::connection(*s).prepare("select count(*) from " + std::string(table));
    EXPECT_TRUE(st && st->step().value_or(false)) << table;
    return st ? st->integer(0).value_or(-1) : -1;
  }

  void sql(std::string_view text) {
    auto s = base::lock(app().store);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec(std::string(text))) << text;
  }

  // One row in each table of tracked time, already on the server.
  // Recent enough that no pruning takes them.
  void add_sent_records() {
    const std::string start = std::to_string(MONDAY_10 - 10 * MINUTE);
    const std::string end = std::to_string(MONDAY_10 - 5 * MINUTE);
    const std::string session = "'" + std::string(SESSION) + "'";
    sql("insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms) values (" + session + ", " +
        start + ", " + end + ", 'ended', " + end + ")");
    sql("insert into breaks (id, session_id, started_ms, ended_ms) values ('b1', " + session + ", " + start + ", " + end +
        ")");
    sql("insert into requests (id, session_id, kind, source, created_ms) values ('r1', " + session +
        ", 'extra_break', 'asked', " + start + ")");
    sql("insert into minutes (minute_ms, session_id, state) values (" + start + ", " + session + ", 'active')");
    sql("insert into project_spans (id, session_id, project_id, started_ms, ended_ms) values ('s1', " + session +
        ", 'p', " + start + ", " + end + ")");
    sql("insert into unusual (id, session_id, reason, started_ms, ended_ms) values ('u1', " + session +
        ", 'single_keys', " + start + ", " + end + ")");
    sql("insert into ai_use (session_id, bucket_ms, agent, model) values (" + session + ", " + start +
        ", 'agent', 'model')");
    sql("insert into screenshots (id, session_id, taken_ms) values ('sh1', " + session + ", " + start + ")");
    for (const char* table : {"sessions", "breaks", "requests", "minutes", "project_spans", "unusual", "ai_use"}) {
      sql(std::string("update ") + table + " set sent_version = version");
    }
  }

  bool has_waiting() {
    auto s = base::lock(app().store);
    return s->has_waiting().value_or(true);
  }

  std::int64_t tracked_rows() {
    std::int64_t n = 0;
    for (const char* table : {"minutes", "breaks", "requests", "sessions", "project_spans", "screenshots", "unusual",
                              "ai_use", "quick_notes", "quick_note_pictures"}) {
      n += count(table);
    }
    return n;
  }

  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<credentials::MemoryStore> keyring;
  testing::RecordingShell shell;
  quick_note::testing::HeldThreads threads;
  quick_note::NoteWindow note_window{threads};
};

// --- Signing in -------------------------------------------------------------

TEST_F(AccountCommandsTest, ASecondFactorIsAskedThenTrustedNextTime) {
  fake->with([](State& s) { s.account(ASHA)->second_factor = "246810"; });

  auto asked = sign_in_as("  Asha@Example.com ", "pw-a");
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_EQ(*asked, SignInResult{true});
  EXPECT_EQ(keyring->items(), (std::map<credentials::MemoryStore::Key, std::string>{})) << "nothing kept";
  EXPECT_EQ(meta_text("lastEmail"), "<none>");

  auto wrong = sign_in_as("Asha@Example.com", "pw-a", " 111111 ");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), (CommandError{"That code didn't work. Check that the time on your phone is correct and try again.", "INVALID_CODE"}));

  auto signed_in = sign_in_as("  Asha@Example.com ", "pw-a", " 246810 ");
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(*signed_in, SignInResult{false});
  EXPECT_TRUE(credentials::load());
  const auto trust = credentials::load_trust(ASHA);
  ASSERT_TRUE(trust);
  EXPECT_EQ(meta_text("lastEmail"), "\"asha@example.com\"");
  ASSERT_TRUE(app().account.get());
  EXPECT_EQ(app().account.get()->user.name, "Asha");

  const auto bodies = bodies_to("/sign-in");
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["email"], "Asha@Example.com") << "trimmed, capitals kept";
  EXPECT_FALSE(bodies[0].contains("code"));
  EXPECT_FALSE(bodies[0].contains("trustToken"));
  EXPECT_EQ(bodies[2]["code"], "246810");
  EXPECT_EQ(bodies[2]["device"], (Json{{"name", "Test PC"}, {"platform", "macos"}, {"appVersion", "1.0.27"}}));

  // Signed out and back: the trust token spares the code.
  ASSERT_TRUE(sign_out(context()));
  auto again = sign_in_as(ASHA, "pw-a", "   ");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, SignInResult{false});
  const auto last = bodies_to("/sign-in").back();
  EXPECT_EQ(last["trustToken"], *trust);
  EXPECT_FALSE(last.contains("code")) << "a blank code is none";
  EXPECT_EQ(credentials::load_trust(ASHA), trust) << "kept: the service sent no new one";
}

TEST_F(AccountCommandsTest, AnEarlierServicesTrustTokenIsSentThenDeleted) {
  ASSERT_TRUE(keyring->set(credentials::OLD_SERVICE, credentials::trust_account(ASHA), "old-trust"));
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  EXPECT_EQ(bodies_to("/sign-in").back()["trustToken"], "old-trust");
  EXPECT_EQ(keyring->get(credentials::OLD_SERVICE, credentials::trust_account(ASHA)).value(), std::nullopt);
  EXPECT_FALSE(credentials::load_trust(ASHA)) << "the service sent no new trust token";
}

TEST_F(AccountCommandsTest, SignInRefusals) {
  struct Case {
    std::string name;
    std::optional<Fault> fault;
    std::string password;
    CommandError expected;
  };
  const Case cases[] = {
      {"wrong password", std::nullopt, "nope", {"Wrong email or password.", "INVALID_EMAIL_OR_PASSWORD"}},
      {"empty answer", fault_on("/sign-in", FaultKind::Answer, 200, "{}"), "pw-a", {std::string(SIGN_IN_FAILED), {}}},
      {"null token", fault_on("/sign-in", FaultKind::Answer, 200, R"({"token":null})"), "pw-a",
       {std::string(SIGN_IN_FAILED), {}}},
      {"not JSON", fault_on("/sign-in", FaultKind::NotJson), "pw-a", {"The server's answer couldn't be read.", {}}},
      {"server down", fault_on("/sign-in", FaultKind::Answer, 503, "{}"), "pw-a",
       {"The server had a problem. Please try again in a few minutes.", {}}},
      {"account request fails", fault_on("/me", FaultKind::Answer, 503, "{}"), "pw-a",
       {"The server had a problem. Please try again in a few minutes.", {}}},
  };
  for (const auto& c : cases) {
    if (c.fault) fake->fault(*c.fault);
    auto r = sign_in_as(ASHA, c.password);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    EXPECT_FALSE(credentials::load()) << c.name << ": no device token kept";
    EXPECT_FALSE(app().account.get()) << c.name;
  }
}

TEST_F(AccountCommandsTest, AReplyWithATokenSignsInWhateverItSaysOfASecondFactor) {
  const std::string token = fake->with([](State& s) { return s.add_device(ASHA); });
  fake->fault(fault_on("/sign-in", FaultKind::Answer, 200,
                       R"({"token":")" + token + R"(","twoFactorRequired":true,"trustToken":null})"));
  auto r = sign_in_as(ASHA, "pw-a");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, SignInResult{false});
  EXPECT_EQ(credentials::load(), token);
}

TEST_F(AccountCommandsTest, AKeyringThatCannotKeepTheTokenRefusesAndAppliesNothing) {
  keyring->refuse_writes("the keyring is locked");
  auto r = sign_in_as(ASHA, "pw-a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text("Couldn't save the sign-in on this PC: the keyring is locked"))
      << "the prefix once";
  EXPECT_FALSE(app().account.get());
}

// --- Another user -----------------------------------------------------------

TEST_F(AccountCommandsTest, TheSameUserAgainKeepsEverything) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  add_sent_records();
  ASSERT_TRUE(sign_out(context()));
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  EXPECT_EQ(tracked_rows(), 8);
}

TEST_F(AccountCommandsTest, AnotherUserFindsTheComputerClean) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  add_sent_records();
  ASSERT_TRUE(quick_note::set_draft(app(), quick_note::Draft{"half a note", {}, {}, false, 5}));
  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(s->set_meta("projects", Json::array({Json{{"id", "p-asha"}, {"name", "Asha's"}}})));
    ASSERT_TRUE(s->set_meta("projectPicks", Json{{"recent", Json::array({"p-asha"})}}));
    ASSERT_TRUE(s->set_meta("meetingNotes", Json::array({"Asha's meeting"})));
    ASSERT_TRUE(s->set_meta("prompter", Json::object()));
    ASSERT_TRUE(s->set_meta("trayByClock", true));
  }
  ASSERT_TRUE(sign_out(context()));

  auto r = sign_in_as(RAVI, "pw-r");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tracked_rows(), 0);
  for (const char* gone : {"noteDraft", "projectPicks", "meetingNotes", "prompter"}) {
    EXPECT_EQ(meta_text(gone), "<none>") << gone;
  }
  EXPECT_EQ(meta_text("projects").find("p-asha"), std::string::npos);
  EXPECT_EQ(meta_text("trayByClock"), "true") << "the computer's own choices stay";
  EXPECT_EQ(meta_text("lastUserId"), "\"user-2\"");
  EXPECT_EQ(meta_text("lastEmail"), "\"ravi@example.com\"");
  EXPECT_FALSE(app().is_working());
}

TEST_F(AccountCommandsTest, AnotherUsersPicturesLeaveNoCopyInTheWriteAheadLog) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  ASSERT_TRUE(sign_out(context()));
  // A picture of the previous user's that only the log holds so far.
  const std::string marker = "QRV-ASHA-PICTURE-5e1d";
  std::string jpeg;
  for (int i = 0; i < 4; ++i) jpeg += marker;
  sql("insert into screenshots (id, session_id, taken_ms, jpeg) values ('shot', 's', 0, '" + jpeg + "')");
  const auto bytes = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto wal = data_folder() / "tracker.db-wal";
  ASSERT_NE(bytes(wal).find(marker), std::string::npos) << "the test would prove nothing";

  auto r = sign_in_as(RAVI, "pw-r");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(count("screenshots"), 0);
  EXPECT_EQ(bytes(wal).find(marker), std::string::npos);
  EXPECT_EQ(bytes(data_folder() / "tracker.db").find(marker), std::string::npos);
}

TEST_F(AccountCommandsTest, APreviousUsersUnsentTimeIsSentBeforeItIsCleared) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  ASSERT_TRUE(app().is_working());
  ASSERT_GT(count("sessions"), 0);

  // Asha is still signed in: her token sends her time first.
  auto r = sign_in_as(RAVI, "pw-r");
  ASSERT_TRUE(r) << r.error().message;
  const auto sessions = fake->with([](State& s) { return s.rows["sessions"].size(); });
  EXPECT_EQ(sessions, 1u) << "Asha's session reached the service";
  const auto syncs = fake->with([](State& s) {
    std::vector<std::string> tokens;
    for (const auto& seen : s.seen)
      if (seen.path == "/api/desktop/sync") tokens.push_back(seen.headers.at("authorization"));
    return tokens;
  });
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_NE(syncs[0], "Bearer " + credentials::load().value_or("")) << "sent under Asha's token, not Ravi's";
  EXPECT_EQ(tracked_rows(), 0);
  EXPECT_FALSE(app().is_working());
}

TEST_F(AccountCommandsTest, APreviousUsersTimeThatCanStillBeSentIsKeptAndTheSignInRefused) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  const std::string ashas_token = credentials::load().value_or("");

  // Offline: the pass cannot send, so Ravi cannot sign in yet.
  fake->fault(fault_on("/sync", FaultKind::Answer, 503, "{}"));
  auto r = sign_in_as(RAVI, "pw-r");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text(std::string(PREVIOUS_USER_WAITING)));
  EXPECT_EQ(credentials::load(), ashas_token);
  EXPECT_GT(count("sessions"), 0);
  EXPECT_TRUE(app().is_working());
  EXPECT_EQ(meta_text("lastUserId"), "\"user-1\"");

  // A locked keyring may still hold her token: nothing goes, and the
  // refusal speaks of the keyring, not of the internet.
  keyring->refuse_reads("the keyring is locked");
  r = sign_in_as(RAVI, "pw-r");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text("Couldn't save the sign-in on this PC: the keyring is locked"));
  keyring->refuse_reads(std::nullopt);
  EXPECT_EQ(credentials::load(), ashas_token);
  EXPECT_GT(count("sessions"), 0);
  EXPECT_TRUE(app().is_working());

  // Ravi's unused device tokens were handed back to the service.
  const auto open_devices = fake->with([](State& s) {
    int n = 0;
    for (const auto& d : s.devices)
      if (d.email == RAVI && !d.signed_out) ++n;
    return n;
  });
  EXPECT_EQ(open_devices, 0);
}

TEST_F(AccountCommandsTest, ANewUsersFirstSyncAsksForAFullAnswerAfterThePreviousUsersPassTookTheWish) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  sync::Sync pass{app_, shell, {}};
  sync::run_once(pass);
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  app().full_answer.ask();  // as starting work does

  // Refused while her time can't go; the failed pass keeps the wish.
  fake->fault(fault_on("/sync", FaultKind::Answer, 503, "{}"));
  ASSERT_FALSE(sign_in_as(RAVI, "pw-r"));
  // Accepted once it went: her pass took the wish and got its full answer.
  ASSERT_TRUE(sign_in_as(RAVI, "pw-r"));
  ASSERT_EQ(app().account.get()->user.name, "Ravi");

  sync::run_once(pass);
  const std::vector<Json> syncs = bodies_to("/sync");
  ASSERT_EQ(syncs.size(), 4u);
  EXPECT_EQ(syncs[2]["answer"], "full") << "Asha's own pass";
  EXPECT_EQ(syncs[3]["answer"], "full") << "Ravi's device's first";
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(fake->with([](State& s) { return s.violations; }), std::vector<std::string>{});
}

TEST_F(AccountCommandsTest, APreviousUsersTimeGoesOnceNoSignInIsLeftToSendIt) {
  keep_log();
  struct Case {
    const char* name;
    std::function<void()> lose_the_token;
  };
  const Case cases[] = {
      // Found by the pass that tries to send her time first.
      {"the server signed her out", [&] { fake->with([](State& s) { s.sign_out_devices(ASHA); }); }},
      {"the keyring lost her token", [&] { (void)credentials::delete_token(); }},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
    act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
    ASSERT_GT(tracked_rows(), 0);
    c.lose_the_token();

    auto r = sign_in_as(RAVI, "pw-r");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(tracked_rows(), 0);
    EXPECT_FALSE(app().is_working());
    EXPECT_EQ(meta_text("lastUserId"), "\"user-2\"");
    ASSERT_TRUE(app().account.get());
    EXPECT_EQ(app().account.get()->user.name, "Ravi");
    EXPECT_TRUE(credentials::load());
    EXPECT_EQ(fake->with([](State& s) { return s.rows["sessions"].size(); }), 0u) << "nothing sent as Ravi";
    // Each deletion of unsent rows is logged with their count.
    const std::string log = log_text();
    std::size_t logged = 0;
    for (std::size_t at = log.find("Another user signed in: deleted "); at != std::string::npos;
         at = log.find("Another user signed in: deleted ", at + 1))
      ++logged;
    EXPECT_EQ(logged, round);
    ASSERT_TRUE(sign_out(context()));
  }
}

TEST_F(AccountCommandsTest, ClearingRecordsKeepsOrDropsWhatWaits) {
  using store::Store;
  add_sent_records();
  ASSERT_TRUE(quick_note::set_draft(app(), quick_note::Draft{"half a note", {}, {}, false, 5}));
  sql("update minutes set version = version + 1");  // written again since it was sent
  sql("insert into quick_notes (client_id, body, written_ms) values ('note-1', 'x', 1)");
  const auto forget = [&](Store::UnsentRows unsent) {
    auto s = base::lock(app().store);
    return s->forget_user_records(unsent);
  };
  EXPECT_EQ(forget(Store::UnsentRows::Keep), (Store::UserRecords{.still_waiting = true, .unsent_dropped = 0}));
  EXPECT_EQ(tracked_rows(), 9);
  EXPECT_NE(meta_text("noteDraft"), "<none>");

  EXPECT_EQ(forget(Store::UnsentRows::Drop), (Store::UserRecords{.still_waiting = false, .unsent_dropped = 2}));
  EXPECT_EQ(tracked_rows(), 0);
  EXPECT_EQ(meta_text("noteDraft"), "<none>");

  // Nothing waits: both clear everything.
  add_sent_records();
  EXPECT_EQ(forget(Store::UnsentRows::Keep), (Store::UserRecords{.still_waiting = false, .unsent_dropped = 0}));
  EXPECT_EQ(tracked_rows(), 0);
}

// --- A token that vanished ----------------------------------------------------

TEST_F(AccountCommandsTest, TheSameUserSignsInAgainAfterTheTokenVanishedAndSendsWhatWaits) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  clock_.advance_ms(5 * MINUTE);
  act([&](tracker_core::Engine& e) { return e.end_work(app().now_ms()); });
  ASSERT_TRUE(keyring->remove(credentials::SERVICE, credentials::DEVICE_TOKEN_ACCOUNT));

  // Nothing can send what waits: refusing the sign-out could not help.
  ASSERT_TRUE(sign_out(context()));
  EXPECT_FALSE(app().account.get());
  EXPECT_TRUE(bodies_to("/sign-out").empty());
  EXPECT_GT(count("sessions"), 0) << "kept for Asha";
  EXPECT_EQ(fake->with([](State& s) { return s.rows["sessions"].size(); }), 0u);

  auto r = sign_in_as(ASHA, "pw-a");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(app().account.get());
  EXPECT_GT(count("sessions"), 0);
  sync::Sync pass{app_, shell, {}};
  sync::run_once(pass);
  EXPECT_EQ(fake->with([](State& s) { return s.rows["sessions"].size(); }), 1u);
  EXPECT_FALSE(base::lock(app().store)->has_waiting().value_or(true));
}

// --- Signing out ------------------------------------------------------------

TEST(SignOutTextTest, TheFirstFittingRowSpeaks) {
  const std::string time = "Some of your time isn't on the server yet. Connect to the internet, wait a moment, and try again.";
  const std::string consent =
      "Some of your time isn't on the server yet, and it can only be sent once you agree to the notice. Agree to it, "
      "or talk to the owner first.";
  struct Case {
    bool time;
    std::uint32_t notes;
    bool consent;
    std::string expected;
  };
  const Case cases[] = {
      {true, 0, true, consent},
      {true, 5, true, consent},
      {false, 0, true, consent},
      {true, 0, false, time},
      {true, 3, false, time},
      {false, 0, false, time},
      {false, 2, true, consent},
      {false, 1, false, "A note you wrote isn't on the server yet. Connect to the internet, wait a moment, and try again."},
      {false, 3, false,
       "3 notes you wrote aren't on the server yet. Connect to the internet, wait a moment, and try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(still_waiting_text(c.time, c.notes, c.consent), c.expected)
        << c.time << " " << c.notes << " " << c.consent;
  }
}

TEST_F(AccountCommandsTest, SignOutWithWorkOpenIsRefusedBeforeAnySync) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  auto r = sign_out(context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text(std::string(END_WORK_BEFORE_SIGN_OUT)));
  EXPECT_TRUE(bodies_to("/sync").empty());
  EXPECT_TRUE(credentials::load());
}

TEST_F(AccountCommandsTest, SignOutWithUnsentNotesNamesThem) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  for (int i = 0; i < 3; ++i) {
    sql("insert into quick_notes (client_id, body, written_ms) values ('note-" + std::to_string(i) + "', 'x', 1)");
  }
  {
    auto s = base::lock(app().store);
    base::lock(app().sync_info)->count_waiting(*s);
  }
  fake->fault(fault_on("/sync", FaultKind::Answer, 503, "{}"));
  auto r = sign_out(context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "3 notes you wrote aren't on the server yet. Connect to the internet, wait a moment, and try again.");
  EXPECT_TRUE(credentials::load()) << "still signed in";
  EXPECT_TRUE(app().account.get());
}

TEST_F(AccountCommandsTest, SignOutSendsWhatWaitsThenForgetsTheDeviceButNotTheRecords) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  act([&](tracker_core::Engine& e) { return e.start_work(app().now_ms(), std::nullopt, std::nullopt); });
  clock_.advance_ms(5 * MINUTE);
  act([&](tracker_core::Engine& e) { return e.end_work(app().now_ms()); });
  shell.clear();

  ASSERT_TRUE(sign_out(context()));
  EXPECT_EQ(fake->with([](State& s) { return s.rows["sessions"].size(); }), 1u);
  EXPECT_EQ(bodies_to("/sign-out").size(), 1u);
  EXPECT_FALSE(credentials::load());
  EXPECT_FALSE(app().account.get());
  EXPECT_GT(count("sessions"), 0) << "the records stay for the same user's return";
  EXPECT_EQ(meta_text("lastUserId"), "\"user-1\"");
  EXPECT_GE(shell.count("emit status"), 1u);

  // Signed out already: no request, still a clean reply.
  ASSERT_TRUE(sign_out(context()));
  EXPECT_EQ(bodies_to("/sign-out").size(), 1u);
}

// A service that holds the sync keeps the sign-out only as long as its
// bound; asked again, the sign-out waits for the pass already under way
// rather than sending the same rows beside it.
TEST_F(AccountCommandsTest, SignOutWaitsForASlowServiceOnlySoLong) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  add_sent_records();
  sql("update minutes set sent_version = 0");  // one minute waits
  Fault held = fault_on("/sync", FaultKind::DelayHead);
  held.delay = std::chrono::milliseconds(1'000);
  fake->fault(held);

  AccountContext hurried = context();
  hurried.sign_out_bound = std::chrono::milliseconds(50);
  const auto refused = sign_out(hurried);
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_EQ(refused.error().message, SERVER_TOO_SLOW_TO_SIGN_OUT);
  }
  EXPECT_TRUE(credentials::load()) << "still signed in";
  EXPECT_TRUE(app().account.get());

  // The held pass ends and sends the minute; this sign-out then goes ahead.
  ASSERT_TRUE(sign_out(context()));
  EXPECT_EQ(bodies_to("/sync").size(), 1u);
  EXPECT_EQ(fake->with([](State& s) { return s.rows["minutes"].size(); }), 1u);
  EXPECT_FALSE(credentials::load());
  EXPECT_FALSE(app().account.get());
}

// A keyring that keeps the token but won't delete it: signing out would hold
// on screen only, so it is refused, and nothing is given back.
TEST_F(AccountCommandsTest, ASignOutTheKeyringWontDeleteIsRefusedAndNothingSent) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  const auto token = credentials::load();
  keyring->refuse_writes("No such interface");
  const auto r = sign_out(context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text(std::string(KEYRING_UNREADABLE_SIGN_OUT)));
  EXPECT_EQ(credentials::load(), token);
  EXPECT_TRUE(bodies_to("/sign-out").empty()) << "the service still holds the device, as the keyring does";
  EXPECT_TRUE(app().account.get());

  keyring->refuse_writes(std::nullopt);
  ASSERT_TRUE(sign_out(context()));
  EXPECT_FALSE(credentials::load());
  EXPECT_EQ(bodies_to("/sign-out").size(), 1u);
}

// The same against the desktop's own keyring daemon on a private bus.
class AccountKeyringTest : public AccountCommandsTest {
 protected:
  void SetUp() override {
    AccountCommandsTest::SetUp();
    session_.emplace(keyring_home_.path());
    if (session_->failure() && session_->failure()->starts_with("missing"))
      GTEST_SKIP() << "no Secret Service here: " << *session_->failure();
    ASSERT_EQ(session_->failure(), std::nullopt);
    credentials::install(credentials::open_secret_service().store);
  }
  // The program's store lets go of the bus before the session ends.
  void TearDown() override {
    AccountCommandsTest::TearDown();
    session_.reset();
  }

  tracker_core::testing::TempFolder keyring_home_;
  std::optional<credentials::testing::SecretServiceSession> session_;
};

// A locked keyring deletes nothing and says nothing of it; one that isn't
// there can't be asked. Either way the token could still sign this PC in,
// so the sign-out is refused with the keyring named, whether time waits (the
// keyring is what keeps it from being sent) or not, and nothing changes.
// Once the keyring opens, signing out goes through.
TEST_F(AccountKeyringTest, ASignOutTheKeyringStandsInTheWayOfIsRefusedUntilItOpens) {
  struct Case {
    const char* name;
    bool time_waits;
    std::function<std::optional<std::string>()> close, open;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"locked, nothing waiting", false, [this] { return session_->lock_keyring(); },
       [this] { return session_->unlock_keyring(); }, KEYRING_LOCKED_SIGN_OUT},
      {"locked, time waiting", true, [this] { return session_->lock_keyring(); },
       [this] { return session_->unlock_keyring(); }, KEYRING_LOCKED_SIGN_OUT},
      {"not there, time waiting", true,
       [this] {
         session_->stop_keyring();
         return std::optional<std::string>();
       },
       [this] { return session_->start_keyring(); }, KEYRING_UNREADABLE_SIGN_OUT},
  };
  std::size_t sign_outs = 0;
  add_sent_records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
    const auto token = credentials::load();
    ASSERT_TRUE(token);
    if (c.time_waits) sql("update minutes set version = version + 1");
    ASSERT_EQ(c.close(), std::nullopt);

    const auto r = sign_out(context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::from_text(std::string(c.refusal)));
    EXPECT_TRUE(app().account.get()) << "still signed in on screen";
    EXPECT_EQ(bodies_to("/sign-out").size(), sign_outs) << "and at the service";
    ASSERT_EQ(c.open(), std::nullopt);
    EXPECT_EQ(credentials::load(), token) << "and in the keyring";

    ASSERT_TRUE(sign_out(context()));
    EXPECT_FALSE(credentials::load());
    EXPECT_FALSE(app().account.get());
    EXPECT_EQ(bodies_to("/sign-out").size(), ++sign_outs);
    EXPECT_FALSE(has_waiting()) << "what waited was sent first";
  }
}

// --- Consent ----------------------------------------------------------------

TEST_F(AccountCommandsTest, ConsentNeedsASignInAndClearsTheAccountsQuestion) {
  auto r = accept_privacy_notice(context(), 19);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_text("Please sign in first."));
  EXPECT_TRUE(bodies_to("/consent").empty());

  fake->with([](State& s) { s.account(ASHA)->needs_consent = true; });
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  ASSERT_TRUE(app().account.get()->needs_consent);
  ASSERT_TRUE(accept_privacy_notice(context(), 19));
  EXPECT_FALSE(app().account.get()->needs_consent);
  EXPECT_EQ(bodies_to("/consent").back(), (Json{{"noticeVersion", 19}}));
  EXPECT_EQ(fake->with([](State& s) { return s.account(ASHA)->consented_version; }), 19u);
}

// --- Timesheet and AI seats -------------------------------------------------

TEST_F(AccountCommandsTest, TimesheetCallsNeedASignIn) {
  EXPECT_EQ(timesheet(app()).error(), CommandError::from_text("Please sign in first."));
  EXPECT_EQ(submit_week(app(), "2024-W23").error(), CommandError::from_text("Please sign in first."));
  EXPECT_EQ(sort_today(app(), "2024-06-03", "app", "Editor", std::nullopt).error(),
            CommandError::from_text("Please sign in first."));
  EXPECT_TRUE(fake->with([](State& s) { return s.seen.empty(); }));
}

TEST_F(AccountCommandsTest, TimesheetCallsReachTheService) {
  fake->with([](State& s) { s.company.timesheet = Json{{"today", "2024-06-03"}, {"rows", Json::array()}}; });
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  auto sheet = timesheet(app());
  ASSERT_TRUE(sheet) << sheet.error().message;
  EXPECT_EQ(Json::parse(*sheet), (Json{{"today", "2024-06-03"}, {"rows", Json::array()}}));

  for (const char* kind : {"App", "website", ""}) {
    EXPECT_EQ(sort_today(app(), "2024-06-03", kind, "Editor", std::nullopt).error(),
              CommandError::from_text(std::string(ONLY_APP_OR_SITE)));
  }
  EXPECT_TRUE(bodies_to("/timesheet/sort").empty());
  ASSERT_TRUE(sort_today(app(), "2024-06-03", "site", "docs.example", std::nullopt));
  ASSERT_TRUE(sort_today(app(), "2024-06-03", "app", "Editor", "p-1"));
  EXPECT_EQ(bodies_to("/timesheet/sort"),
            (std::vector<Json>{
                Json{{"date", "2024-06-03"}, {"name", {{"kind", "site"}, {"name", "docs.example"}}}, {"projectId", nullptr}},
                Json{{"date", "2024-06-03"}, {"name", {{"kind", "app"}, {"name", "Editor"}}}, {"projectId", "p-1"}}}));

  ASSERT_TRUE(submit_week(app(), "2024-W23"));
  EXPECT_EQ(bodies_to("/timesheet/submit"), (std::vector<Json>{Json{{"week", "2024-W23"}}}));

  fake->fault(fault_on("/timesheet/submit", FaultKind::Answer, 409,
                       R"({"message":"That week is closed.","code":"week_closed"})"));
  EXPECT_EQ(submit_week(app(), "2024-W22").error(), (CommandError{"That week is closed.", "week_closed"}));
}

// The page's answers to server commands, collected from the threads that
// give them.
class Answers {
 public:
  commands::Reply reply(std::string name) {
    return [this, name = std::move(name)](std::string answer) {
      std::lock_guard lock(mutex_);
      got_[name].push_back(std::move(answer));
      changed_.notify_all();
    };
  }
  // Waits (against a hang only) until that many answers of the name came.
  std::vector<std::string> wait(const std::string& name, std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(90), [&] { return got_[name].size() >= n; });
    return got_[name];
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return got_[name].size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> got_;
};

// With the service holding every timesheet and week submission, repeats of
// them fill no more than their own share of the program's background
// threads: signing out and checking for updates answer while they wait, and
// the same timesheet asked again and again is one request.
TEST_F(AccountCommandsTest, ASlowCommandAskedAgainHoldsUpNoOtherCommand) {
  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  for (const char* path : {"/timesheet", "/timesheet/submit"}) {
    Fault held = fault_on(path, FaultKind::DelayHead);
    held.delay = std::chrono::minutes(10);  // until the service stops
    held.times = 100;
    fake->fault(held);
  }
  // The commands queue on a runner like the program's, as they run there.
  tracker_core::threads::Runner runner(tracker_core::threads::BACKGROUND_AT_ONCE);
  std::atomic<bool> window_shown{false};
  const Context context{.shell = shell,
                        .app = app_,
                        .quit_tasks = {},
                        .spawn = std::bind_front(&tracker_core::threads::Runner::spawn, &runner),
                        .window_shown = window_shown,
                        .note = note_window,
                        .update_tools = {.updater = std::make_shared<updates::PlatformUpdater>(app().api, shell,
                                                                                              app().version),
                                         .update_key = std::nullopt,
                                         .power_off_announced = {}},
                        .system = nullptr};
  Answers answers;
  constexpr std::size_t SHEETS = 12;
  constexpr std::size_t WEEKS = 6;
  for (std::size_t i = 0; i < SHEETS; ++i) ASSERT_TRUE(handle(context, "timesheet", "{}", answers.reply("timesheet")));
  for (std::size_t i = 0; i < WEEKS; ++i) {
    const std::string week = R"({"week":"2024-W)" + std::to_string(10 + i) + R"("})";
    ASSERT_TRUE(handle(context, "submit_week", week, answers.reply("submit_week")));
  }
  ASSERT_TRUE(handle(context, "check_for_updates", "{}", answers.reply("check_for_updates")));
  ASSERT_TRUE(handle(context, "sign_out", "{}", answers.reply("sign_out")));

  EXPECT_EQ(answers.wait("check_for_updates", 1), std::vector<std::string>{R"({"ok":null})"});
  EXPECT_EQ(answers.wait("sign_out", 1), std::vector<std::string>{R"({"ok":null})"});
  EXPECT_FALSE(credentials::load()) << "signed out";
  EXPECT_EQ(answers.count("timesheet"), 0u);
  EXPECT_EQ(answers.count("submit_week"), 0u);
  EXPECT_EQ(std::ranges::count(fake->with([](State& s) { return s.paths(); }), "/api/desktop/timesheet"), 1);

  // The service stops: the held calls end, each ask with its own answer.
  fake.reset();
  const auto sheets = answers.wait("timesheet", SHEETS);
  ASSERT_EQ(sheets.size(), SHEETS);
  for (const std::string& sheet : sheets) {
    EXPECT_EQ(sheet, sheets.front());
    EXPECT_TRUE(sheet.starts_with(R"({"error":{)")) << sheet;
  }
  EXPECT_EQ(answers.wait("submit_week", WEEKS).size(), WEEKS);
}

TEST_F(AccountCommandsTest, SeatAnswers) {
  // No answer: asked again in a week, signed in or not, nothing sent.
  ASSERT_TRUE(answer_ai_seat(shell, app(), "tool-1", std::nullopt));
  EXPECT_EQ(app().seats_later.get().at("tool-1"), app().now_ms() + ASK_SEAT_AGAIN_MS);
  EXPECT_EQ(shell.count("emit status"), 1u);
  EXPECT_EQ(answer_ai_seat(shell, app(), "tool-1", "company_seat").error(),
            CommandError::from_text("Please sign in first."));

  ASSERT_TRUE(sign_in_as(ASHA, "pw-a"));
  for (const char* answer : {"", "Company_Seat", "free"}) {
    EXPECT_EQ(answer_ai_seat(shell, app(), "tool-1", answer).error(), CommandError::from_text(std::string(NOT_AN_ANSWER)));
  }
  fake->fault(fault_on("/ai-seats", FaultKind::Answer, 503, "{}"));
  EXPECT_FALSE(answer_ai_seat(shell, app(), "tool-1", "company_seat"));
  EXPECT_FALSE(app().ai_seats.get().answers.contains("tool-1")) << "a failed request stores nothing";

  ASSERT_TRUE(answer_ai_seat(shell, app(), "tool-1", "own_plan"));
  EXPECT_EQ(app().ai_seats.get().answers.at("tool-1"), "own_plan");
  EXPECT_EQ(fake->with([](State& s) { return s.account(ASHA)->ai_answers.at("tool-1"); }), "own_plan");
}

}  // namespace
}  // namespace quorvane_lib::commands
