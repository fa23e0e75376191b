#include "apps/desktop/app/commands/update_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/command_context.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/updates/task/install.h"
#include "apps/desktop/app/updates/testing/fake_updater.h"
#include "apps/desktop/app/updates/testing/minisign.h"
#include "apps/desktop/app/updates/updates.h"

namespace quorvane_lib::commands {
namespace {

class UpdateCommandsTest : public testing::AppFixture {
 protected:
  UpdateCommandsTest() {
    load();
    updater = std::make_shared<updates::testing::FakeUpdater>(clock_);
  }

  // The answer once the command's task has run.
  std::string call(std::string_view name) {
    std::optional<std::string> answer;
    testing::CommandReach reach;
    Context c = reach.context(shell_, app_);
    c.update_tools = {.updater = updater, .update_key = {}, .power_off_announced = {}};
    EXPECT_TRUE(handle(c, name, "{}", [&](std::string a) { answer = std::move(a); }));
    reach.run_spawned();
    return answer.value_or("<no answer>");
  }

  std::shared_ptr<updates::testing::FakeUpdater> updater;
  testing::RecordingShell shell_;
};

TEST_F(UpdateCommandsTest, CheckForUpdatesRepliesTheOfferedVersionAndWakesTheTaskOnlyThen) {
  EXPECT_EQ(call("check_for_updates"), R"({"ok":null})");
  EXPECT_FALSE(app().updates.act_now.load());
  EXPECT_FALSE(app().updates.task_wake.try_take());

  updater->offer = updates::Offer{.version = "1.0.28",
                                  .notes = {},
                                  .signature = updates::testing::MinisignKey().signature("package", "version:1.0.28"),
                                  .url = "https://x/p"};
  EXPECT_EQ(call("check_for_updates"), R"({"ok":"1.0.28"})");
  EXPECT_TRUE(app().updates.act_now.load());
  EXPECT_TRUE(app().updates.task_wake.try_take());
  EXPECT_EQ(updater->check_timeouts.back(), std::chrono::seconds(30));
  // The command itself neither downloads nor installs.
  EXPECT_EQ(updater->downloads, 0);

  updater->check_error = updates::CheckError{updates::CheckError::Kind::Failed, "offline"};
  EXPECT_EQ(call("check_for_updates"),
            R"({"error":{"message":"Quorvane couldn't reach its server just now. Check your internet connection, )"
            R"(then try again. Your work isn't affected.","code":null}})");

  // The server answered: it is not called unreachable.
  updater->check_error =
      updates::CheckError{updates::CheckError::Kind::Unusable, "the offered version latest isn't a version number"};
  EXPECT_EQ(call("check_for_updates"),
            R"({"error":{"message":"Quorvane's server answered, but the update it offers can't be used, so nothing )"
            R"(will be installed. Your work isn't affected.","code":null}})");

  // Updates that are off say why, with a code the page knows.
  updater->check_error = updates::CheckError{updates::CheckError::Kind::Off, "Quorvane is installed in /usr/bin"};
  EXPECT_EQ(call("check_for_updates"),
            R"({"error":{"message":"Quorvane is installed in /usr/bin.","code":"UPDATES_OFF"}})");
}

// The update task refuses these before downloading and publishes nothing,
// so a page told "found" would wait for a download for ever.
TEST_F(UpdateCommandsTest, CheckForUpdatesCallsAnOfferWhoseSignatureDoesntNameItsVersionUnusable) {
  const updates::testing::MinisignKey key;
  const struct {
    const char* what;
    std::string signature;
  } cases[] = {
      {"not a signature", "unsigned"},
      {"no version signed", key.signature("package", "timestamp:1")},
      {"another version signed", key.signature("package", "timestamp:1\tversion:1.0.27")},
  };
  for (const auto& c : cases) {
    updater->offer = updates::Offer{.version = "1.0.28", .notes = {}, .signature = c.signature, .url = "https://x/p"};
    EXPECT_EQ(call("check_for_updates"),
              R"({"error":{"message":"Quorvane's server answered, but the update it offers can't be used, so nothing )"
              R"(will be installed. Your work isn't affected.","code":null}})")
        << c.what;
    EXPECT_FALSE(app().updates.act_now.load()) << c.what;
    EXPECT_FALSE(app().updates.task_wake.try_take()) << c.what;
  }
}

// An offer whose package was let go as unable to run here: the page learns
// why, and the failed download it showed gives way to that.
TEST_F(UpdateCommandsTest, AnOfferThatCannotRunHereIsRefusedWithWhy) {
  const updates::testing::MinisignKey key;
  const updates::Offer offer{.version = "1.0.28",
                             .notes = {},
                             .signature = key.signature("package", "timestamp:1\tversion:1.0.28"),
                             .url = "https://x/p"};
  updater->offer = offer;
  updates::let_go_for_good(shell_, app(), offer, "the package isn't a program for this system (it is for ARM64)");
  ASSERT_TRUE(app().updates.download.get());
  app().updates.task_wake.try_take();
  const std::size_t published = shell_.count("emit status ");

  EXPECT_EQ(call("check_for_updates"),
            R"({"error":{"message":"Version 1.0.28 can't be installed: the package isn't a program for this system )"
            R"((it is for ARM64). Quorvane waits for a version that runs here; your work isn't affected.",)"
            R"("code":"UPDATE_CANT_RUN"}})");
  EXPECT_EQ(app().updates.download.get(), std::nullopt);
  EXPECT_EQ(shell_.count("emit status "), published + 1);
  EXPECT_FALSE(app().updates.act_now.load());
  EXPECT_FALSE(app().updates.task_wake.try_take());

  // A newer offer is offered as ever.
  updater->offer->version = "1.0.29";
  updater->offer->signature = key.signature("package", "timestamp:1\tversion:1.0.29");
  EXPECT_EQ(call("check_for_updates"), R"({"ok":"1.0.29"})");
}

TEST_F(UpdateCommandsTest, DismissWhatsNewMarksTheNotesReadAndPublishes) {
  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(s->set_meta(store::meta_key::whats_new, updates::WhatsNew{"1.0.27", "Faster start", false}));
  }
  EXPECT_EQ(call("dismiss_whats_new"), R"({"ok":null})");
  EXPECT_EQ(meta_text(store::meta_key::whats_new), R"({"version":"1.0.27","notes":"Faster start","seen":true})");
  EXPECT_EQ(shell_.count("emit status "), 1u);
}

}  // namespace
}  // namespace quorvane_lib::commands
