#include "apps/desktop/app/credentials/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::credentials {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Key = MemoryStore::Key;

// A memory store installed as the process-wide one, and the log written to
// a file the test can read.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_core::log::set_stdout(false);
    ASSERT_TRUE(tracker_core::log::open_file(folder_.path() / "test.log"));
    install(store_);
  }
  void TearDown() override {
    install(std::shared_ptr<CredentialStore>(std::make_shared<MemoryStore>()));
    tracker_core::log::close_file();
    tracker_core::log::set_stdout(true);
  }
  // Each line without its date and time: "[target][LEVEL] message".
  std::vector<std::string> log_lines() const {
    std::ifstream in(folder_.path() / "test.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find("][", line.find("][") + 2) + 1));
    return lines;
  }

  tracker_core::testing::TempFolder folder_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST(TrustAccount, TrimsAndLowerCasesOnly) {
  struct Case {
    std::string_view email, account;
  } cases[] = {
      {"alice@example.com", "device-trust:alice@example.com"},
      {"  Alice@Example.COM\t\n", "device-trust:alice@example.com"},
      {"\u00A0\u3000ÉLODIE@Exemple.FR\u2003", "device-trust:élodie@exemple.fr"},
      {"a.lice@example.com", "device-trust:a.lice@example.com"},
      {"not an address", "device-trust:not an address"},
      {"", "device-trust:"},
  };
  for (const auto& c : cases) EXPECT_EQ(trust_account(c.email), c.account) << c.email;
}

TEST_F(Credentials, EmailsThatDifferInCaseOrBlanksShareOneTrustEntry) {
  save_trust("  Bob@Example.COM ", "trust-1");
  EXPECT_EQ(load_trust("bob@example.com"), "trust-1");
  save_trust("BOB@example.com", "trust-2");
  EXPECT_EQ(load_trust("\tbob@EXAMPLE.com"), "trust-2");
  EXPECT_EQ(store_->items(), (std::map<Key, std::string>{{{"Quorvane", "device-trust:bob@example.com"}, "trust-2"}}));
  EXPECT_EQ(load_trust("b.ob@example.com"), std::nullopt) << "a difference inside is another entry";
}

TEST_F(Credentials, EarlierServiceTrustIsReadUntilForgotten) {
  ASSERT_TRUE(store_->set("Vintrel", "device-trust:carol@example.com", "old-trust"));
  EXPECT_EQ(load_trust(" Carol@example.com"), "old-trust");
  EXPECT_EQ(load_trust("carol@example.com"), "old-trust") << "reading leaves the earlier entry in place";

  forget_old_trust("CAROL@example.com ");
  EXPECT_EQ(load_trust("carol@example.com"), std::nullopt);
  EXPECT_TRUE(store_->items().empty());
}

TEST_F(Credentials, CurrentServiceTrustWinsAndSurvivesForgetting) {
  ASSERT_TRUE(store_->set("Vintrel", "device-trust:dan@example.com", "old-trust"));
  save_trust("dan@example.com", "new-trust");
  EXPECT_EQ(load_trust("dan@example.com"), "new-trust");
  forget_old_trust("dan@example.com");
  EXPECT_EQ(store_->items(), (std::map<Key, std::string>{{{"Quorvane", "device-trust:dan@example.com"}, "new-trust"}}));
}

TEST_F(Credentials, DeviceTokenIsStoredReplacedAndDeleted) {
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(read_token().value_or("<failed>"), std::nullopt) << "no token is no failure";
  EXPECT_TRUE(delete_token()) << "nothing there is no failure";

  ASSERT_TRUE(save(" token with blanks \n"));
  EXPECT_EQ(load(), " token with blanks \n") << "the token is kept exactly as given";
  ASSERT_TRUE(save("token-2"));
  EXPECT_EQ(load(), "token-2");
  EXPECT_EQ(read_token().value_or(std::nullopt), "token-2");

  save_trust("erin@example.com", "trust");
  ASSERT_TRUE(delete_token());
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(load_trust("erin@example.com"), "trust") << "signing out keeps trust tokens";
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(Credentials, StartDeletesOnlyTheEarlierDeviceToken) {
  auto fresh = std::make_shared<MemoryStore>();
  ASSERT_TRUE(fresh->set("Vintrel", "device-token", "old-device"));
  ASSERT_TRUE(fresh->set("Vintrel", "device-trust:fay@example.com", "old-trust"));
  ASSERT_TRUE(fresh->set("Quorvane", "device-token", "device"));
  install(fresh);
  EXPECT_EQ(fresh->items(), (std::map<Key, std::string>{{{"Quorvane", "device-token"}, "device"},
                                                        {{"Vintrel", "device-trust:fay@example.com"}, "old-trust"}}));
  EXPECT_EQ(load(), "device");
}

TEST_F(Credentials, FailedWritesGiveTheirTextAndNeverTheToken) {
  store_->refuse_writes("Cannot create an item in a locked collection");
  EXPECT_EQ(save("secret-device-token"),
            std::unexpected("Couldn't save the sign-in on this PC: Cannot create an item in a locked collection"));
  save_trust("gus@example.com", "secret-trust-token");
  const auto deleted = delete_token();
  ASSERT_FALSE(deleted) << "a refused delete leaves the token there";
  EXPECT_EQ(deleted.error().message, "Cannot create an item in a locked collection");
  forget_old_trust("gus@example.com");

  // The failed save and deletes log nothing.
  EXPECT_THAT(log_lines(), ElementsAre("[quorvane_lib::credentials][WARN] Couldn't remember this PC: Cannot create "
                                       "an item in a locked collection"));
}

TEST_F(Credentials, RefusedReadsGiveNone) {
  ASSERT_TRUE(save("device"));
  save_trust("hal@example.com", "trust");
  store_->refuse_reads("the keyring is locked");
  EXPECT_EQ(load(), std::nullopt);
  // Only read_token tells a locked keyring from one without a token.
  ASSERT_FALSE(read_token());
  EXPECT_EQ(read_token().error().message, "the keyring is locked");
  EXPECT_EQ(load_trust("hal@example.com"), std::nullopt);
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(Credentials, WithoutAStoreEverythingFailsQuietly) {
  install(nullptr);
  EXPECT_EQ(load(), std::nullopt);
  ASSERT_FALSE(read_token()) << "no keyring says nothing of a token";
  EXPECT_EQ(read_token().error().message, "the keyring is not available");
  EXPECT_EQ(load_trust("ida@example.com"), std::nullopt);
  EXPECT_EQ(save("device"), std::unexpected("Couldn't save the sign-in on this PC: the keyring is not available"));
  EXPECT_FALSE(delete_token()) << "a token no keyring could delete may still be there";
  forget_old_trust("ida@example.com");
  save_trust("ida@example.com", "trust");
  EXPECT_THAT(log_lines(),
              ElementsAre("[quorvane_lib::credentials][WARN] Couldn't remember this PC: the keyring is not available"));
}

}  // namespace
}  // namespace quorvane_lib::credentials
