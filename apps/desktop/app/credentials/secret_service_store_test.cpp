// The keyring store against a real Secret Service: a private bus with the
// keyring daemon, its files in a temporary home.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/credentials/store.h"
#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "apps/desktop/app/credentials/testing/secret_service_session.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::credentials {
namespace {

namespace fs = std::filesystem;

class SecretServiceKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session_.failure() && session_.failure()->starts_with("missing"))
      GTEST_SKIP() << "no Secret Service here: " << *session_.failure();
    ASSERT_EQ(session_.failure(), std::nullopt);
    auto opened = open_secret_service();
    ASSERT_EQ(opened.unreachable.value_or(StoreError{"none"}).message, "none");
    store_ = opened.store;
  }
  void TearDown() override {
    // The process-wide store must let go of the bus before the session ends.
    install(std::shared_ptr<CredentialStore>(std::make_shared<MemoryStore>()));
    store_.reset();
  }

  // The item's secret, none when absent; a failed read fails the test.
  std::optional<std::string> secret_of(std::string_view service, std::string_view account) const {
    auto read = store_->get(service, account);
    if (!read) {
      ADD_FAILURE() << "reading " << service << "/" << account << ": " << read.error().message;
      return std::nullopt;
    }
    return *read;
  }

  // Every file the daemon wrote holds none of these bytes.
  void expect_not_on_disk(std::string_view secret) const {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);
  }

  tracker_core::testing::TempFolder home_;
  testing::SecretServiceSession session_{home_.path()};
  std::shared_ptr<CredentialStore> store_;
};

TEST_F(SecretServiceKeyring, StoresReadsOverwritesAndDeletes) {
  constexpr std::string_view first = "first-token-6f1c2a9e";
  constexpr std::string_view second = "second-token-b83d0e47";

  EXPECT_EQ(secret_of("Quorvane", "device-token"), std::nullopt);
  ASSERT_TRUE(store_->set("Quorvane", "device-token", first));
  EXPECT_EQ(secret_of("Quorvane", "device-token"), first);
  ASSERT_TRUE(store_->set("Quorvane", "device-token", second));
  EXPECT_EQ(secret_of("Quorvane", "device-token"), second);
  EXPECT_EQ(secret_of("Vintrel", "device-token"), std::nullopt) << "the service tells items apart";

  // The keyring file exists, is the user's alone and holds no token in clear.
  bool keyring_file = false;
  for (const auto& entry : fs::directory_iterator(session_.keyring_folder())) {
    if (entry.path().extension() != ".keyring") continue;
    keyring_file = true;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  EXPECT_TRUE(keyring_file);
  expect_not_on_disk(first);
  expect_not_on_disk(second);

  ASSERT_TRUE(store_->remove("Quorvane", "device-token"));
  EXPECT_EQ(secret_of("Quorvane", "device-token"), std::nullopt);
  EXPECT_TRUE(store_->remove("Quorvane", "device-token")) << "deleting a missing item is no failure";
}

// A login may start the program before the keyring: the store made then
// reads the keyring as soon as it is there, and the watch says when.
TEST_F(SecretServiceKeyring, AKeyringThatStartsAfterTheStoreIsUsedAndItsComingIsTold) {
  ASSERT_TRUE(store_->set("Quorvane", "device-token", "device"));
  session_.stop_keyring();

  auto opened = open_secret_service();
  ASSERT_TRUE(opened.unreachable);
  ASSERT_TRUE(opened.store);
  std::atomic<int> told{0};
  const auto watch = watch_secret_service([&] { ++told; });
  const auto absent = opened.store->get("Quorvane", "device-token");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, StoreErrorKind::Failed);

  ASSERT_EQ(session_.start_keyring(), std::nullopt);
  EXPECT_TRUE(tracker_core::testing::poll_until([&] { return told.load() > 0; }));
  const auto read = opened.store->get("Quorvane", "device-token");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "device");

  // Items written and a lock are no news to the watch; an unlock is. The
  // keyring's signals come in order, so the unlock's is told last.
  const int before = told.load();
  ASSERT_TRUE(opened.store->set("Quorvane", "device-token", "device-2"));
  ASSERT_TRUE(opened.store->remove("Quorvane", "device-token"));
  ASSERT_EQ(session_.lock_keyring(), std::nullopt);
  ASSERT_EQ(session_.unlock_keyring(), std::nullopt);
  EXPECT_TRUE(tracker_core::testing::poll_until([&] { return told.load() > before; }));
  EXPECT_EQ(told.load(), before + 1);
}

TEST_F(SecretServiceKeyring, SignInTokensThroughTheModule) {
  ASSERT_TRUE(store_->set("Vintrel", "device-token", "old-device"));
  ASSERT_TRUE(store_->set("Vintrel", "device-trust:jo@example.com", "old-trust"));
  install(store_);
  EXPECT_EQ(secret_of("Vintrel", "device-token"), std::nullopt);

  EXPECT_EQ(load_trust(" JO@example.com"), "old-trust");
  save_trust("Jo@Example.com", "new-trust");
  forget_old_trust("jo@example.com");
  ASSERT_TRUE(save("device"));
  EXPECT_EQ(load(), "device");
  EXPECT_EQ(load_trust("jo@example.com"), "new-trust");
  EXPECT_EQ(secret_of("Vintrel", "device-trust:jo@example.com"), std::nullopt);

  ASSERT_TRUE(delete_token());
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(load_trust("jo@example.com"), "new-trust");
}

TEST_F(SecretServiceKeyring, LockedKeyringIsNeitherReadAsEmptyNorWrittenNorDeleted) {
  ASSERT_TRUE(store_->set("Quorvane", "device-token", "device"));

  ASSERT_EQ(session_.lock_keyring(), std::nullopt);

  const auto read = store_->get("Quorvane", "device-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the keyring is locked");
  EXPECT_EQ(read.error().kind, StoreErrorKind::Locked);

  // Nor is it taken for deleted: the locked keyring deletes nothing.
  const auto removed = store_->remove("Quorvane", "device-token");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, StoreErrorKind::Locked);

  install(store_);
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_FALSE(delete_token());
  const auto saved = save("new-device");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::StartsWith("Couldn't save the sign-in on this PC: "));
  EXPECT_THAT(saved.error(), ::testing::Not(::testing::HasSubstr("new-device")));

  // Unlocked again, as at sign-in: the token was there all along.
  ASSERT_EQ(session_.unlock_keyring(), std::nullopt);
  EXPECT_EQ(load(), "device");
}

// Every method this process calls on the Secret Service, by name, for as
// long as it lives.
class SentCalls {
 public:
  SentCalls() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (bus_) filter_ = g_dbus_connection_add_filter(bus_, &SentCalls::seen, this, nullptr);
  }
  ~SentCalls() {
    if (!bus_) return;
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
  SentCalls(const SentCalls&) = delete;
  SentCalls& operator=(const SentCalls&) = delete;

  std::set<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }

 private:
  static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    const char* interface = g_dbus_message_get_interface(message);
    if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface &&
        std::string_view(interface).starts_with("org.freedesktop.Secret.")) {
      auto* calls = static_cast<SentCalls*>(self);
      std::lock_guard lock(calls->mutex_);
      calls->methods_.insert(g_dbus_message_get_member(message));
    }
    return message;
  }

  GDBusConnection* bus_;
  guint filter_ = 0;
  mutable std::mutex mutex_;
  std::set<std::string> methods_;
};

// A locked keyring is only looked at: asking it to unlock would pop the
// desktop's unlock prompt up over whatever the person does, grabbing the
// keyboard, while the background read (or the delete of a server's
// sign-out) waits for it.
TEST_F(SecretServiceKeyring, ALockedKeyringIsReadWithoutAskingToUnlockIt) {
  ASSERT_TRUE(store_->set("Quorvane", "device-token", "device"));
  ASSERT_EQ(session_.lock_keyring(), std::nullopt);

  const SentCalls calls;
  const auto read = store_->get("Quorvane", "device-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreErrorKind::Locked);
  EXPECT_FALSE(store_->remove("Quorvane", "device-token"));
  EXPECT_THAT(calls.methods(), ::testing::Contains("SearchItems")) << "the keyring was asked";
  EXPECT_THAT(calls.methods(), ::testing::Not(::testing::Contains("Unlock")));
  EXPECT_THAT(calls.methods(), ::testing::Not(::testing::Contains("Prompt")));
}

// The keyring daemon died and the desktop started a new one: the session
// this store opened with the old one is gone, and a new one serves.
TEST_F(SecretServiceKeyring, AKeyringDaemonStartedAnewIsServedWithANewSession) {
  std::string kept = "device";
  ASSERT_TRUE(store_->set("Quorvane", "device-token", kept));
  EXPECT_EQ(secret_of("Quorvane", "device-token"), kept);

  // Each call may be the first the new daemon gets.
  for (const char* round : {"read", "write", "delete"}) {
    SCOPED_TRACE(round);
    ASSERT_EQ(session_.restart_keyring(), std::nullopt);
    if (round == std::string_view("read")) {
      EXPECT_EQ(secret_of("Quorvane", "device-token"), kept);
    } else if (round == std::string_view("write")) {
      kept = "after a restart";
      const auto stored = store_->set("Quorvane", "device-token", kept);
      EXPECT_TRUE(stored) << stored.error().message;
      EXPECT_EQ(secret_of("Quorvane", "device-token"), kept);
    } else {
      const auto removed = store_->remove("Quorvane", "device-token");
      EXPECT_TRUE(removed) << removed.error().message;
      EXPECT_EQ(secret_of("Quorvane", "device-token"), std::nullopt);
    }
  }

  // Once the daemon is gone for good, each call says so and none hangs.
  session_.stop_keyring();
  const auto read = store_->get("Quorvane", "device-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreErrorKind::Failed);
}

}  // namespace
}  // namespace quorvane_lib::credentials
