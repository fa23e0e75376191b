#include "apps/desktop/app/updates/task/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/updates/plan.h"
#include "apps/desktop/app/updates/testing/fake_updater.h"
#include "apps/desktop/app/updates/testing/minisign.h"
#include "apps/desktop/app/updates/updates.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tracker-core/testing/poll.h"

namespace quorvane_lib::updates {
namespace {

namespace fs = std::filesystem;
namespace meta_key = store::meta_key;
using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using testing::ClockPause;
using testing::FakeUpdater;
using testing::MinisignKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view NEXT = "1.0.28";
constexpr std::int64_t SECOND = 1000;
constexpr std::int64_t DAY = 24 * HOUR;

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateTask : public quorvane_lib::testing::AppFixture {
 protected:
  void SetUp() override {
    load();
    updater = std::make_shared<FakeUpdater>(clock_);
  }

  Tools tools() { return Tools{.updater = updater, .update_key = key.update_key(), .power_off_announced = {}}; }

  Offer offer(std::string_view version, std::string_view bytes, const MinisignKey& by) {
    return Offer{.version = std::string(version),
                 .notes = "Faster start",
                 .signature = by.signature(bytes, "timestamp:1\tversion:" + std::string(version)),
                 .url = "https://127.0.0.1/updates/package"};
  }
  Offer offer(std::string_view version = NEXT) { return offer(version, package, key); }

  // The updater offers the package, whole, in one piece.
  void offering(const Offer& o) {
    updater->offer = o;
    updater->pieces = {package};
  }

  Folders folders() { return Folders{.cache = dir_.path() / "cache", .data = data_folder()}; }

  void make_ready(const Offer& o, std::string bytes, std::int64_t since) {
    app().updates.ready.set(
        Ready{.package = Ready::Memory{std::move(bytes)}, .version = o.version, .signature = o.signature, .since_ms = since});
  }

  Task task() { return Task(shell_, app_, tools(), pause_); }

  // A task that has downloaded the offered package and kept it in a file.
  Task task_with_a_kept_package() {
    offering(offer());
    set_up(app(), folders());
    Task t = task();
    turn(t);
    EXPECT_TRUE(app().updates.ready.get());
    return t;
  }

  // One turn of the task's loop and the gap after it.
  void turn(Task& t) {
    t.turn();
    if (const auto gap = t.gap(); gap > std::chrono::nanoseconds::zero()) (void)pause_.wait(app().updates.task_wake, gap);
  }

  // Turns until the updater was asked that many times, at most limit turns.
  void turn_until_checks(Task& t, std::size_t n, int limit = 500) {
    for (int i = 0; i < limit && updater->checks.size() < n; ++i) turn(t);
    ASSERT_EQ(updater->checks.size(), n);
  }

  std::int64_t now() { return app().now_ms(); }

  MinisignKey key;
  std::string package = "\x7f" "ELF the program, version 1.0.28";
  std::shared_ptr<FakeUpdater> updater;
  ClockPause pause_{clock_};
  quorvane_lib::testing::RecordingShell shell_;
};

TEST_F(UpdateTask, FailedChecksBackOffInOrderAndASuccessStartsAfresh) {
  updater->check_error = CheckError{CheckError::Kind::Failed, "offline"};
  Task t = task();
  turn_until_checks(t, 7);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < updater->checks.size(); ++i)
    gaps.push_back((updater->checks[i] - updater->checks[i - 1]) / SECOND);
  EXPECT_THAT(gaps, ElementsAre(10, 30, 120, 600, 1800, 1800));
  // Never a wait past a minute, so a machine that slept is noticed.
  for (auto wait : pause_.waits) EXPECT_LE(wait, std::chrono::seconds(60));

  updater->check_error.reset();
  turn_until_checks(t, 8);
  updater->check_error = CheckError{CheckError::Kind::Failed, "offline"};
  app().updates.act_now = true;
  turn_until_checks(t, 9);
  turn_until_checks(t, 10);
  EXPECT_EQ((updater->checks[9] - updater->checks[8]) / SECOND, 10);
}

TEST_F(UpdateTask, AfterASuccessTheNextCheckIsSixHoursLaterOrAtOnceAfterALongSleep) {
  Task t = task();
  turn_until_checks(t, 1);
  turn_until_checks(t, 2, 400);
  EXPECT_EQ((updater->checks[1] - updater->checks[0]) / SECOND, 6 * 3600);

  // Seven hours asleep: the monotonic clock did not move, the wall clock did.
  clock_.set_wall_ms(clock_.wall_ms() + 7 * HOUR);
  const auto mono_before = clock_.mono_ns();
  turn(t);
  ASSERT_EQ(updater->checks.size(), 3u);
  EXPECT_EQ(updater->checks[2], mono_before / 1'000'000);
}

TEST_F(UpdateTask, AnOfferIsDownloadedKeptAndInstalledShortlyAfterWorkEnds) {
  const Offer o = offer();
  offering(o);
  set_up(app(), folders());
  const std::int64_t start = now();
  app().updates.work_ended_ms = start;
  Task t = task();
  turn(t);

  EXPECT_EQ(updater->downloads, 1);
  ASSERT_THAT(updater->installed, ElementsAre(package));
  EXPECT_EQ(updater->restarts, 1);
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_EQ(content(dir_.path() / "cache" / "updates" / "Quorvane-1.0.28.update"), package);
  EXPECT_EQ(meta_text(meta_key::update_attempt),
            R"({"from":"1.0.27","to":"1.0.28","count":1,"lastMs":)" + std::to_string(start + 5 * SECOND) + "}");
  EXPECT_EQ(meta_text(meta_key::whats_new), R"({"version":"1.0.28","notes":"Faster start","seen":false})");
  // The page was told before the 5 s notice.
  bool announced = false;
  for (const std::string& call : shell_.calls())
    announced = announced || call.find(R"("update":{"version":"1.0.28","installing":true})") != std::string::npos;
  EXPECT_TRUE(announced);
}

TEST_F(UpdateTask, ADownloadShowsWholePercentsOnlyWhenTheSizeIsKnown) {
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                            std::optional<std::uint64_t>(package.size())}) {
    load();
    shell_.clear();
    const Offer o = offer();
    updater->offer = o;
    updater->pieces = {package.substr(0, 8), package.substr(8, 8), package.substr(16)};
    updater->announced = size;
    updater->per_piece = std::chrono::milliseconds(300);
    Task t = task();
    turn(t);
    std::vector<std::string> percents;
    for (const std::string& call : shell_.calls()) {
      const auto at = call.find(R"("download":{)");
      if (call.starts_with("emit status") && at != std::string::npos)
        percents.push_back(call.substr(at, call.find('}', at) - at + 1));
    }
    const std::string prefix = R"("download":{"version":"1.0.28","percent":)";
    if (size && *size > 0) {
      EXPECT_THAT(percents, ElementsAre(prefix + "null,\"failed\":false,\"problem\":null}",
                                        prefix + "25,\"failed\":false,\"problem\":null}",
                                        prefix + "50,\"failed\":false,\"problem\":null}",
                                        prefix + "100,\"failed\":false,\"problem\":null}"));
    } else {
      EXPECT_THAT(percents, ElementsAre(prefix + "null,\"failed\":false,\"problem\":null}")) << size.value_or(99);
    }
    // A download that ended well leaves no download status.
    EXPECT_EQ(app().updates.download.get(), std::nullopt);
  }
}

TEST_F(UpdateTask, AWronglySignedOrBrokenDownloadIsNeverKeptOrInstalled) {
  const MinisignKey other;
  const std::string wrong = "its signature is wrong (the package doesn't match its signature)";
  struct Case {
    const char* what;
    Offer offer;
    std::vector<std::string> pieces;
    std::optional<std::string> error;
    // What the page is told: a refusal is for good, a failed transfer is tried again.
    std::optional<std::string> problem;
  } cases[] = {
      {"signed by another key", offer(NEXT, package, other), {package}, {}, "its signature is wrong (it was made with key"},
      {"one byte changed", offer(), {package.substr(0, 5) + "X" + package.substr(6)}, {}, wrong},
      {"cut short", offer(), {package.substr(0, 10)}, {}, wrong},
      {"the transfer failed", offer(), {}, "The server's answer couldn't be read.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load();
    updater->offer = c.offer;
    updater->pieces = c.pieces;
    updater->download_error = c.error;
    updater->installed.clear();
    app().updates.work_ended_ms = now();
    Task t = task();
    turn(t);
    EXPECT_THAT(updater->installed, IsEmpty());
    EXPECT_EQ(app().updates.ready.get(), std::nullopt);
    const auto download = app().updates.download.get();
    ASSERT_TRUE(download);
    EXPECT_EQ(*download, (DownloadStatus{std::string(NEXT), std::nullopt, true, download->problem}));
    if (c.problem) {
      EXPECT_THAT(download->problem.value_or(""), ::testing::StartsWith(*c.problem));
    } else {
      EXPECT_EQ(download->problem, std::nullopt);
    }
    // A failed download is a failed check: the next one follows the back-off.
    EXPECT_EQ(pause_.waits.back(), std::chrono::seconds(10));
  }
}

TEST_F(UpdateTask, APackageThatFailedItsSignatureIsNotDownloadedAgainForTheSameOffer) {
  const MinisignKey other;
  offering(offer(NEXT, package, other));
  Task t = task();
  turn_until_checks(t, 3);
  EXPECT_EQ(updater->downloads, 1);
  // Still a failed check each time: the back-off goes on.
  EXPECT_EQ((updater->checks[2] - updater->checks[1]) / SECOND, 30);
  const auto refused = app().updates.download.get();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->failed);
  EXPECT_THAT(refused->problem.value_or(""), HasSubstr("its signature is wrong"));

  // A transfer that failed is fetched again.
  updater->download_error = "The server's answer couldn't be read.";
  offering(offer("1.0.29"));
  turn_until_checks(t, 4);
  turn_until_checks(t, 5);
  EXPECT_EQ(updater->downloads, 3);

  // Another offer is fetched.
  updater->download_error.reset();
  offering(offer("1.0.30"));
  turn_until_checks(t, 6);
  EXPECT_EQ(updater->downloads, 4);
  EXPECT_EQ(ready_version(state::update_context(app(), [] {})), "1.0.30");
}

TEST_F(UpdateTask, WithUpdatesOffNothingIsFetchedAndAPackageFromBeforeIsLetGo) {
  Task t = task_with_a_kept_package();

  updater->check_error = CheckError{CheckError::Kind::Off, "Quorvane is installed in /usr/bin"};
  app().updates.asked_ms = now();
  app().updates.act_now = true;
  turn(t);
  EXPECT_EQ(updater->downloads, 1);
  EXPECT_THAT(updater->installed, IsEmpty());
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_EQ(app().updates.status.get(), std::nullopt);
  EXPECT_EQ(meta_text(meta_key::update_kept), "<none>");
  EXPECT_FALSE(fs::exists(dir_.path() / "cache" / "updates" / "Quorvane-1.0.28.update"));
  // No window comes forward and nobody is told an install failed.
  EXPECT_EQ(shell_.count("show_quietly"), 0u);
  EXPECT_EQ(shell_.count("emit action-error"), 0u);
}

TEST_F(UpdateTask, AnOfferWhoseSignatureNamesAnotherVersionIsNeverDownloaded) {
  Offer o = offer();
  o.signature = key.signature(package, "timestamp:1\tversion:1.0.29");
  offering(o);
  Task t = task();
  turn(t);
  EXPECT_EQ(updater->downloads, 0);
  EXPECT_EQ(pause_.waits.back(), std::chrono::seconds(10));
}

TEST_F(UpdateTask, AnUnusablePackageIsFetchedAgainAtOnceTheFirstTimeAndPausesInstallingTheSecond) {
  const Offer o = offer();
  offering(o);
  set_up(app(), folders());
  Task t = task();
  turn(t);  // downloaded and kept in a file; nothing allows installing yet
  ASSERT_EQ(updater->downloads, 1);
  const fs::path file = dir_.path() / "cache" / "updates" / "Quorvane-1.0.28.update";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";

  app().updates.asked_ms = now();
  app().updates.act_now = true;
  pause_.waits.clear();
  turn(t);
  EXPECT_THAT(pause_.waits, IsEmpty());
  EXPECT_THAT(updater->installed, IsEmpty());
  EXPECT_TRUE(app().updates.file_no_good.load());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(meta_text(meta_key::update_kept), "<none>");

  // At once: no wait, a new check, a new download kept in memory, installed.
  turn(t);
  EXPECT_EQ(updater->downloads, 2);
  EXPECT_THAT(updater->installed, ElementsAre(package));
}

// A package kept from before that verifies but can't run here goes at its
// install, with why; its offer is never fetched or tried again, and the
// person is not told an install failed. A newer offer is taken as usual.
TEST_F(UpdateTask, APackageThatCannotRunHereIsLetGoForItsOfferNotRetried) {
  const std::string why = "the package isn't a program for this system (it is for ARM64, this one for x86-64)";
  const Offer o = offer();
  offering(o);
  make_ready(o, package, now() - MINUTE);
  updater->cannot_run_here = why;
  Task t = task();
  for (int end_of_work = 0; end_of_work < 3; ++end_of_work) {
    app().updates.work_ended_ms = now();
    app().updates.act_now = true;
    turn(t);
  }
  EXPECT_THAT(updater->installed, IsEmpty());
  EXPECT_EQ(updater->downloads, 0);
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_EQ(cant_run(app(), o), why);
  EXPECT_EQ(app().updates.download.get(),
            (DownloadStatus{.version = std::string(NEXT), .percent = std::nullopt, .failed = true, .problem = why}));
  EXPECT_EQ(shell_.count("emit action-error"), 0u);
  EXPECT_EQ(meta_text(meta_key::update_attempt), "<none>");
  EXPECT_EQ(meta_text(meta_key::whats_new), "<none>");
  EXPECT_EQ(meta_text(meta_key::update_kept), "<none>");
  EXPECT_FALSE(app().updates.file_no_good.load()) << "the file was fine";

  // Another signature is another offer.
  EXPECT_EQ(cant_run(app(), offer(NEXT, package + "!", key)), std::nullopt);
  updater->cannot_run_here.reset();
  offering(offer("1.0.29"));
  app().updates.work_ended_ms = now();
  app().updates.act_now = true;
  turn(t);
  EXPECT_EQ(updater->downloads, 1);
  EXPECT_THAT(updater->installed, ElementsAre(package));
}

TEST_F(UpdateTask, ANoticeThatSpansASleepGivesTheInstallUpUntilTheNextTurn) {
  offering(offer());
  app().updates.work_ended_ms = now();
  pause_.next_sleep_extra_wall_ms = 20 * SECOND;
  Task t = task();
  turn(t);
  EXPECT_THAT(updater->installed, IsEmpty());
  app().updates.act_now = true;
  turn(t);
  EXPECT_THAT(updater->installed, ElementsAre(package));
}

// --- Install rules -----------------------------------------------------------------

TEST_F(UpdateTask, InstallsAnswersByItsRules) {
  // Times are how long ago, in ms; none: 0 (never).
  using Ago = std::optional<std::int64_t>;
  struct Case {
    const char* what;
    bool ready = true;
    std::int64_t kept_ago = 10 * MINUTE;
    bool quitting = false;
    bool working = false;
    bool shutting_down = false;
    Ago ended{}, woke{}, asked{};
    std::optional<Waiting> waiting{};        // since_ms as ago
    std::optional<plan::Attempt> attempt{};  // last_ms as ago
    std::optional<InstallReasons> expected{};
  };
  auto with = [](auto f) {
    InstallReasons r;
    f(r);
    return r;
  };
  const auto ended_r = with([](InstallReasons& r) { r.work_just_ended = true; });
  const plan::Attempt tried{.from = "1.0.27", .to = std::string(NEXT), .count = 1, .last_ms = 11 * HOUR};
  auto tried_n = [&](std::uint32_t count, std::int64_t ago) {
    plan::Attempt a = tried;
    a.count = count;
    a.last_ms = ago;
    return a;
  };
  const Case cases[] = {
      {.what = "nothing ready", .ready = false, .ended = 0, .asked = 0},
      {.what = "ready, no reason"},
      {.what = "work ended 15 minutes ago", .ended = 15 * MINUTE, .expected = ended_r},
      {.what = "work ended longer ago", .ended = 15 * MINUTE + 1},
      {.what = "work ends in the future", .ended = -SECOND},
      {.what = "work open", .working = true, .ended = 0, .asked = 0},
      {.what = "quitting", .quitting = true, .asked = 0},
      {.what = "power-off", .shutting_down = true, .asked = 0},
      {.what = "woke after the package was kept",
       .woke = MINUTE,
       .expected = with([](InstallReasons& r) { r.kept_before_wake = true; })},
      {.what = "woke before the package was kept", .kept_ago = 30 * SECOND, .woke = MINUTE},
      {.what = "woke too long ago", .woke = 3 * MINUTE + 1},
      {.what = "waited three days",
       .waiting = Waiting{"1.0.27", 3 * DAY},
       .expected = with([](InstallReasons& r) { r.waited_long = true; })},
      {.what = "waited a little less", .waiting = Waiting{"1.0.27", 3 * DAY - 1}},
      {.what = "waited under another version", .waiting = Waiting{"1.0.26", 10 * DAY}},
      {.what = "retry wait holds the end of work", .ended = 0, .attempt = tried},
      {.what = "asking overrides the retry wait",
       .ended = 0,
       .asked = 0,
       .attempt = tried,
       .expected = with([](InstallReasons& r) { r.work_just_ended = r.asked = r.retry_wait = true; })},
      {.what = "one try waits 12 hours", .ended = 0, .attempt = tried_n(1, 12 * HOUR), .expected = ended_r},
      {.what = "two tries wait 3 days", .ended = 0, .attempt = tried_n(2, 3 * DAY - 1)},
      {.what = "two tries, 3 days on", .ended = 0, .attempt = tried_n(2, 3 * DAY), .expected = ended_r},
      {.what = "five tries wait 7 days", .ended = 0, .attempt = tried_n(5, 7 * DAY - 1)},
      {.what = "five tries, 7 days on", .ended = 0, .attempt = tried_n(5, 7 * DAY), .expected = ended_r},
      {.what = "a try in the future holds too", .ended = 0, .attempt = tried_n(1, -HOUR)},
      {.what = "a try of another package does not hold",
       .ended = 0,
       .attempt = plan::Attempt{"1.0.27", "1.0.29", 1, HOUR},
       .expected = ended_r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load();
    const std::int64_t t = now();
    auto at = [&](Ago ago) { return ago ? t - *ago : 0; };
    if (c.ready) make_ready(offer(), package, t - c.kept_ago);
    app().updates.quitting = c.quitting;
    app().updates.shutting_down = c.shutting_down;
    app().updates.work_ended_ms = at(c.ended);
    app().updates.woke_ms = at(c.woke);
    app().updates.asked_ms = at(c.asked);
    {
      auto s = base::lock(app().store);
      ASSERT_TRUE(s->delete_meta(meta_key::update_waiting));
      ASSERT_TRUE(s->delete_meta(meta_key::update_attempt));
      if (c.waiting) {
        ASSERT_TRUE(s->set_meta(meta_key::update_waiting, Waiting{c.waiting->from, t - c.waiting->since_ms}));
      }
      if (c.attempt) {
        plan::Attempt a = *c.attempt;
        a.last_ms = t - a.last_ms;
        ASSERT_TRUE(s->set_meta(meta_key::update_attempt, a));
      }
    }
    if (c.working) act([&](tracker_core::Engine& e) { return e.start_work(t, std::nullopt, std::nullopt); });
    EXPECT_EQ(installs(app()), c.expected);
    if (c.working) act([&](tracker_core::Engine& e) { return e.end_work(t); });
  }
}

// --- Launch --------------------------------------------------------------------------

TEST_F(UpdateTask, ALaunchInstallsTheReadyPackageOfTheOfferedVersion) {
  const Offer o = offer();
  make_ready(o, package, now() - MINUTE);
  EXPECT_EQ(launch(shell_, app(), tools(), o, Restart::No), LaunchOutcome::Installed);
  EXPECT_THAT(updater->installed, ElementsAre(package));
  EXPECT_EQ(updater->restarts, 0);
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_FALSE(app().updates.launching.load());
}

TEST_F(UpdateTask, ALaunchThatCannotOrMustNotInstallLeavesThePackageReady) {
  const MinisignKey other;
  struct Case {
    const char* what;
    std::function<void(Tools&, Offer&)> arrange;
    LaunchOutcome expected;
  } cases[] = {
      {"another launch runs", [&](Tools&, Offer&) { app().updates.launching = true; }, LaunchOutcome::Nothing},
      {"the offer names another version", [&](Tools&, Offer& o) { o = offer("1.0.29"); }, LaunchOutcome::Nothing},
      {"no update key", [&](Tools& t, Offer&) { t.update_key.reset(); }, LaunchOutcome::Nothing},
      {"work is open",
       [&](Tools&, Offer&) { act([&](tracker_core::Engine& e) { return e.start_work(now(), std::nullopt, std::nullopt); }); },
       LaunchOutcome::Nothing},
      {"power-off began", [&](Tools&, Offer&) { app().updates.shutting_down = true; }, LaunchOutcome::Nothing},
      {"the system announced power-off",
       [&](Tools& t, Offer&) { t.power_off_announced = [] { return true; }; },
       LaunchOutcome::Nothing},
      {"signed by another key", [&](Tools& t, Offer&) { t.update_key = other.update_key(); }, LaunchOutcome::Unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load();
    Offer o = offer();
    make_ready(o, package, now() - MINUTE);
    Tools t = tools();
    c.arrange(t, o);
    const bool was_launching = app().updates.launching.load();
    EXPECT_EQ(launch(shell_, app(), t, o, Restart::Yes), c.expected);
    EXPECT_THAT(updater->installed, IsEmpty());
    EXPECT_EQ(updates::ready_version(state::update_context(app(), [] {})), std::optional<std::string>(NEXT));
    // Only the launch that set the flag clears it.
    EXPECT_EQ(app().updates.launching.load(), was_launching);
    EXPECT_EQ(meta_text(meta_key::update_attempt), "<none>");
    if (app().is_working()) act([&](tracker_core::Engine& e) { return e.end_work(now()); });
  }
}

TEST_F(UpdateTask, AFailedInstallLeavesTheAttemptRecordAsItWas) {
  updater->install_error = "the folder is read-only";
  const plan::Attempt earlier{"1.0.27", "1.0.28", 2, 5};
  for (const std::optional<plan::Attempt>& before : {std::optional<plan::Attempt>(), std::optional(earlier)}) {
    load();
    {
      auto s = base::lock(app().store);
      ASSERT_TRUE(s->delete_meta(meta_key::update_attempt));
      if (before) {
        ASSERT_TRUE(s->set_meta(meta_key::update_attempt, *before));
      }
    }
    const Offer o = offer();
    make_ready(o, package, now() - MINUTE);
    EXPECT_EQ(launch(shell_, app(), tools(), o, Restart::Yes), LaunchOutcome::Failed);
    EXPECT_EQ(meta_text(meta_key::update_attempt),
              before ? R"({"from":"1.0.27","to":"1.0.28","count":2,"lastMs":5})" : "<none>");
    EXPECT_EQ(updater->restarts, 0);
  }
}

TEST_F(UpdateTask, AFailedInstallPausesInstallingAndTellsThePerson) {
  updater->install_error = "the folder is read-only";
  offering(offer());
  app().updates.work_ended_ms = now();
  Task t = task();
  turn(t);
  EXPECT_EQ(updater->installed.size(), 1u);
  EXPECT_EQ(shell_.count(std::string("emit action-error \"") + std::string(INSTALL_FAILED_TEXT) + "\""), 1u);
  // Asked again, it checks but does not try to install for half an hour.
  app().updates.asked_ms = now();
  app().updates.act_now = true;
  turn(t);
  EXPECT_EQ(updater->installed.size(), 1u);
}

// --- Quit ------------------------------------------------------------------------------

TEST_F(UpdateTask, AtQuitOnlyTheVeryPackageStillOfferedInstallsWithoutRestart) {
  const MinisignKey other;
  struct Case {
    const char* what;
    std::optional<Offer> offered{};
    bool fails = false;
    std::size_t installs = 0;
    bool still_ready = true;
  } cases[] = {
      {.what = "the same package", .offered = offer(), .installs = 1, .still_ready = false},
      {.what = "the same version signed otherwise", .offered = offer(NEXT, package, other)},
      {.what = "a newer version", .offered = offer("1.0.29")},
      {.what = "the check fails", .fails = true},
      {.what = "nothing offered", .still_ready = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load();
    updater->installed.clear();
    updater->offer = c.offered;
    updater->check_error = c.fails ? std::optional<CheckError>(CheckError{CheckError::Kind::Failed, "offline"}) : std::nullopt;
    make_ready(offer(), package, now() - MINUTE);
    app().updates.quitting = true;
    install_on_quit(shell_, app(), tools());
    EXPECT_EQ(updater->installed.size(), c.installs);
    EXPECT_EQ(updater->restarts, 0);
    EXPECT_EQ(app().updates.ready.get().has_value(), c.still_ready);
    EXPECT_EQ(updater->check_timeouts.back(), std::chrono::seconds(5));
  }
}

TEST_F(UpdateTask, WhileAQuitIsUnderWayNoCheckOrDownloadBeginsAndOneCalledOffLetsThemGoOn) {
  offering(offer());
  Task t = task();
  app().updates.quitting = true;
  app().updates.act_now = true;  // as the end of work asks
  for (int i = 0; i < 3; ++i) turn(t);
  EXPECT_THAT(updater->checks, IsEmpty());
  EXPECT_EQ(updater->downloads, 0);
  // The ask waits for the quit without turning the loop over and over.
  EXPECT_EQ(t.gap(), LONGEST_WAIT);

  // Work started while the program was closing: it stays open.
  app().updates.quitting = false;
  turn(t);
  EXPECT_EQ(updater->checks.size(), 1u);
  EXPECT_EQ(updater->downloads, 1);
}

// --- Set-up ------------------------------------------------------------------------------

TEST_F(UpdateTask, SetUpRestoresAKeptPackageAsKeptBeforeThisStart) {
  const fs::path folder = dir_.path() / "cache" / "updates";
  ASSERT_TRUE(plan::write(folder, NEXT, package));
  const Offer o = offer();
  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(s->set_meta(meta_key::update_kept, plan::Kept{std::string(NEXT), o.signature, "Quorvane-1.0.28.update",
                                                              now() + HOUR}));
  }
  set_up(app(), folders());
  const auto ready = app().updates.ready.get();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->package, (Ready::Package{Ready::File{folder / "Quorvane-1.0.28.update"}}));
  EXPECT_EQ(ready->since_ms, now() - 1);
  EXPECT_EQ(app().updates.woke_ms.load(), now());
  // Kept before the wake that the start counts as: it installs at once, and
  // the first check has the short time-out.
  EXPECT_TRUE(app().updates.from_before.load());
  EXPECT_EQ(app().updates.status.get(), (UpdateStatus{std::string(NEXT), true}));
  updater->offer = o;
  Task t = task();
  turn(t);
  EXPECT_EQ(updater->check_timeouts.front(), std::chrono::seconds(8));
  EXPECT_EQ(updater->downloads, 0);
  // Kept from before and installing allowed: no notice.
  EXPECT_THAT(updater->installed, ElementsAre(package));
  EXPECT_EQ(shell_.count("show_quietly"), 0u);
}

TEST_F(UpdateTask, SetUpForgetsAnInstallThatTookAndKeepsOneThatDidNot) {
  for (const char* from : {"1.0.26", "1.0.27"}) {
    load();
    {
      auto s = base::lock(app().store);
      ASSERT_TRUE(s->set_meta(meta_key::update_attempt, plan::Attempt{from, "1.0.27", 1, now()}));
    }
    set_up(app(), folders());
    EXPECT_EQ(meta_text(meta_key::update_attempt) == "<none>", std::string_view(from) == "1.0.26") << from;
  }
}

TEST_F(UpdateTask, AnOfferLikeTheReadyPackageIsNotDownloadedAgainNorAfterARestart) {
  const Offer o = offer();
  offering(o);
  set_up(app(), folders());
  Task first = task();
  turn(first);
  ASSERT_EQ(updater->downloads, 1);
  app().updates.act_now = true;
  turn(first);
  EXPECT_EQ(updater->checks.size(), 2u);
  EXPECT_EQ(updater->downloads, 1);

  load();
  set_up(app(), folders());
  Task second = task();
  turn(second);
  EXPECT_EQ(updater->checks.size(), 3u);
  EXPECT_EQ(updater->downloads, 1);
  // Kept before this start, it installs from its file.
  EXPECT_THAT(updater->installed, ElementsAre(package));
}

TEST_F(UpdateTask, ACheckThatOffersNothingLetsTheReadyPackageGo) {
  Task t = task_with_a_kept_package();
  updater->offer.reset();
  app().updates.act_now = true;
  turn(t);
  EXPECT_EQ(app().updates.ready.get(), std::nullopt);
  EXPECT_EQ(meta_text(meta_key::update_kept), "<none>");
  EXPECT_EQ(meta_text(meta_key::update_waiting), "<none>");
  EXPECT_FALSE(fs::exists(dir_.path() / "cache" / "updates" / "Quorvane-1.0.28.update"));
}

TEST_F(UpdateTask, DroppingTheStartedTaskStopsItInItsWait) {
  auto counting = std::make_shared<testing::CountingUpdater>();
  {
    std::jthread task =
        start_task(shell_, app_, Tools{.updater = counting, .update_key = std::nullopt, .power_off_announced = {}},
                   folders());
    ASSERT_TRUE(task.joinable());
    // The first turn checks at once; the next check is hours away on the
    // test's clock.
    ASSERT_TRUE(tracker_core::testing::poll_until([&] { return counting->checks.load() == 1; },
                                                  std::chrono::seconds(60), std::chrono::milliseconds(1)));
  }
  // Back here only once the task's thread has ended.
  EXPECT_EQ(counting->checks.load(), 1);
}

}  // namespace
}  // namespace quorvane_lib::updates
