#include "apps/desktop/app/updates/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/updates/task/task.h"
#include "apps/desktop/app/updates/testing/fake_updater.h"
#include "apps/desktop/app/updates/testing/minisign.h"
#include "apps/desktop/app/updates/self_update.h"
#include "apps/desktop/app/updates/updates.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tracker-core/testing/logged.h"

namespace quorvane_lib::updates {
namespace {

using fake_service::Fault;
using fake_service::FaultKind;
using fake_service::State;
using testing::ClockPause;
using testing::MinisignKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(SemanticVersions, RankAsTheirNumbersThenPreReleases) {
  struct Case {
    const char* version;
    const char* than;
    std::optional<bool> newer;
  } cases[] = {
      {"1.0.28", "1.0.27", true},        {"1.0.27", "1.0.27", false},       {"1.0.26", "1.0.27", false},
      {"10.0.0", "9.99.99", true},       {"1.0.28-beta.1", "1.0.27", true}, {"1.0.27-beta.1", "1.0.27", false},
      {"1.0.27", "1.0.27-rc.1", true},   {"1.0.27-rc.2", "1.0.27-rc.10", false},
      {"1.0.27-rc.a", "1.0.27-rc.9", true}, {"1.0.27-rc.1.1", "1.0.27-rc.1", true},
      {"1.0.27+build.9", "1.0.27", false}, {"1.0", "1.0.27", std::nullopt},   {"1.0.28-", "1.0.27", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.version, c.than), c.newer) << c.version << " > " << c.than;
}

// The platform updater's checks and downloads against the service on
// loopback TLS.
class UpdaterService : public quorvane_lib::testing::AppFixture {
 protected:
  void SetUp() override {
    auto started = fake_service::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    state::LoadSetup s = setup();
    s.api->origin = fake->origin();
    s.api->extra_ca_pem = fake->ca_pem();
    auto loaded = state::AppState::load(s);
    ASSERT_TRUE(loaded) << loaded.error().text;
    app_ = std::move(*loaded);
    updater = std::make_shared<PlatformUpdater>(app().api, shell_, app().version);
  }
  void TearDown() override {
    app_.reset();
    fake.reset();
  }

  void offer(std::string version, std::string signature, std::string bytes) {
    fake->with([&](State& s) { s.offer = fake_service::Offer{version, "Faster start", signature, bytes}; });
  }
  std::string signature(std::string_view bytes, std::string_view version, const MinisignKey& by) {
    return by.signature(bytes, "timestamp:1\tversion:" + std::string(version));
  }
  std::size_t requests_to(std::string_view path) {
    return fake->with([&](State& s) {
      const auto paths = s.paths();
      return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
    });
  }

  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<PlatformUpdater> updater;
  quorvane_lib::testing::RecordingShell shell_;
  MinisignKey key;
  // A program of the kind that runs here.
  std::string package = self_update::own_header().value_or("") + std::string(300'000, 'q');
};

TEST_F(UpdaterService, ACheckAsksTheEndpointAndTakesOnlyANewerVersion) {
  auto none = updater->check(std::chrono::seconds(5));
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, std::nullopt);
  const auto seen = fake->with([](State& s) { return s.seen.back(); });
  EXPECT_THAT(seen.path, StartsWith("/api/app/update/linux/"));
  EXPECT_THAT(seen.path, ::testing::EndsWith("/1.0.27"));

  offer("1.0.27", "c2ln", package);
  auto same = updater->check(std::chrono::seconds(5));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::nullopt);

  offer("1.0.28", "c2ln", package);
  auto newer_one = updater->check(std::chrono::seconds(5));
  ASSERT_TRUE(newer_one && *newer_one);
  EXPECT_EQ((*newer_one)->version, "1.0.28");
  EXPECT_EQ((*newer_one)->notes, "Faster start");
  EXPECT_EQ((*newer_one)->url, fake->origin() + "/updates/package");
}

TEST_F(UpdaterService, AFailingOrUnreadableAnswerIsAFailedCheck) {
  offer("1.0.28", "c2ln", package);
  struct Case {
    const char* what;
    Fault fault;
    CheckError::Kind kind;
  } cases[] = {
      {"server error", [] {
         Fault f;
         f.kind = FaultKind::Answer;
         f.status = 500;
         return f;
       }(), CheckError::Kind::Failed},
      {"not JSON", [] {
         Fault f;
         f.kind = FaultKind::NotJson;
         return f;
       }(), CheckError::Kind::Unusable},
      {"a plain address", [] {
         Fault f;
         f.kind = FaultKind::Answer;
         f.body = R"({"version":"1.0.28","url":"http://127.0.0.1/p","signature":"c2ln"})";
         return f;
       }(), CheckError::Kind::Unusable},
      {"no version number", [] {
         Fault f;
         f.kind = FaultKind::Answer;
         f.body = R"({"version":"latest","url":"https://127.0.0.1/p","signature":"c2ln"})";
         return f;
       }(), CheckError::Kind::Unusable},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->fault(c.fault);
    const auto result = updater->check(std::chrono::seconds(5));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
  }

  // The failure shows only the start of an offered version of any length.
  Fault huge;
  huge.kind = FaultKind::Answer;
  huge.body = R"({"version":")" + std::string(100'000, 'x') + R"(","url":"https://127.0.0.1/p","signature":"c2ln"})";
  fake->fault(huge);
  const auto result = updater->check(std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "the offered version " + std::string(64, 'x') + "… isn't a version number");
}

TEST_F(UpdaterService, ADownloadReportsEachPieceWithTheAnnouncedSize) {
  offer("1.0.28", "c2ln", package);
  const auto o = updater->check(std::chrono::seconds(5));
  ASSERT_TRUE(o && *o);
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  const auto bytes = updater->download(**o, std::chrono::seconds(30), [&](std::uint64_t piece, auto size) {
    received += piece;
    announced = size;
  });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(announced, package.size());
}

// The service sends half the package, then holds the rest back: while it
// waits the taker still hears of the half, so the page can show it.
TEST_F(UpdaterService, ADownloadThatStallsStillReportsHowFarItGot) {
  offer("1.0.28", "c2ln", package);
  const auto o = updater->check(std::chrono::seconds(5));
  ASSERT_TRUE(o && *o);
  Fault stall;
  stall.path = "/updates/package";
  stall.kind = FaultKind::StallBody;
  stall.delay = std::chrono::milliseconds(2500);
  fake->fault(stall);
  std::uint64_t received = 0;
  int heard_at_half = 0;
  const auto bytes = updater->download(**o, std::chrono::seconds(30), [&](std::uint64_t piece, auto) {
    received += piece;
    if (piece == 0 && received == package.size() / 2) ++heard_at_half;
  });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_GE(heard_at_half, 1);
}

// The task with the platform's checks and downloads; installs are recorded,
// never made (this test program is not to be replaced).
class RecordedInstalls final : public Updater {
 public:
  explicit RecordedInstalls(std::shared_ptr<Updater> inner) : inner_(std::move(inner)) {}
  std::vector<std::string> installed;
  std::expected<std::optional<Offer>, CheckError> check(std::chrono::milliseconds timeout) override {
    return inner_->check(timeout);
  }
  std::expected<std::string, std::string> download(const Offer& offer, std::chrono::milliseconds timeout,
                                                   const Progress& progress) override {
    return inner_->download(offer, timeout, progress);
  }
  std::optional<std::string> cannot_run(std::string_view bytes) const override { return inner_->cannot_run(bytes); }
  std::expected<void, std::string> install(std::string_view bytes) override {
    installed.emplace_back(bytes);
    return {};
  }
  void restart() override {}

 private:
  std::shared_ptr<Updater> inner_;
};

TEST_F(UpdaterService, ACutOffOrWronglySignedDownloadIsNeverInstalled) {
  const MinisignKey other;
  struct Case {
    const char* what;
    std::string signature;
    bool cut = false;
  } cases[] = {
      {"cut off", signature(package, "1.0.28", key), true},
      {"signed by another key", signature(package, "1.0.28", other)},
      {"signed for other bytes", signature(package + "x", "1.0.28", key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("1.0.28", c.signature, package);
    if (c.cut) {
      Fault f;
      f.path = "/updates/package";
      f.kind = FaultKind::CutBody;
      fake->fault(f);
    }
    auto recorded = std::make_shared<RecordedInstalls>(updater);
    ClockPause pause(clock_);
    app().updates.work_ended_ms = app().now_ms();
    Task task(shell_, app_, Tools{.updater = recorded, .update_key = key.update_key(), .power_off_announced = {}},
              pause);
    task.turn();
    EXPECT_THAT(recorded->installed, IsEmpty());
    EXPECT_EQ(app().updates.ready.get(), std::nullopt);
    const auto download = app().updates.download.get();
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->failed);
  }

  // Whole and rightly signed, the same offer installs.
  offer("1.0.28", signature(package, "1.0.28", key), package);
  auto recorded = std::make_shared<RecordedInstalls>(updater);
  ClockPause pause(clock_);
  app().updates.work_ended_ms = app().now_ms();
  Task task(shell_, app_, Tools{.updater = recorded, .update_key = key.update_key(), .power_off_announced = {}}, pause);
  task.turn();
  EXPECT_THAT(recorded->installed, ElementsAre(package));
  EXPECT_EQ(requests_to("/updates/package"), 4u);
}

// A rightly signed program for another processor: let go at once, with why,
// and not fetched again for the same offer however often it is asked.
TEST_F(UpdaterService, AProgramForAnotherProcessorIsLetGoOnceForItsOffer) {
  // The header's processor (e_machine, little-endian): ARM64 where this one
  // is not, else x86-64.
  std::string foreign = package;
  foreign[18] = package[18] == '\xb7' ? '\x3e' : '\xb7';
  foreign[19] = '\0';
  const auto why = self_update::foreign_program(foreign, package);
  ASSERT_TRUE(why);
  offer("1.0.28", signature(foreign, "1.0.28", key), foreign);

  auto recorded = std::make_shared<RecordedInstalls>(updater);
  ClockPause pause(clock_);
  Task task(shell_, app_, Tools{.updater = recorded, .update_key = key.update_key(), .power_off_announced = {}}, pause);
  const std::string log = tracker_core::testing::logged([&] {
    for (int end_of_work = 0; end_of_work < 3; ++end_of_work) {
      app().updates.work_ended_ms = app().now_ms();
      app().updates.act_now = true;
      task.turn();
    }
  });
  EXPECT_THAT(recorded->installed, IsEmpty());
  EXPECT_EQ(requests_to("/updates/package"), 1u);
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_EQ(app().updates.download.get(),
            (DownloadStatus{.version = "1.0.28", .percent = std::nullopt, .failed = true, .problem = *why}));
  EXPECT_EQ(shell_.count("emit action-error"), 0u);
  EXPECT_EQ(shell_.count("show"), 0u);
  const std::string line = "[WARN] Version 1.0.28 is let go: " + *why + "\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "said once\n" << log;
}

}  // namespace
}  // namespace quorvane_lib::updates
