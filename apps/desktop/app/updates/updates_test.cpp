#include "apps/desktop/app/updates/updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/updates/plan.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::updates {
namespace {

namespace fs = std::filesystem;
namespace meta_key = store::meta_key;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The operations on a real store in a fresh folder, with the log written to
// a file the test reads and the publishes counted.
class Updating : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_core::log::set_stdout(false);
    ASSERT_TRUE(tracker_core::log::open_file(tmp_.path() / "test.log"));
    auto opened = store::Store::open(tmp_.path() / "tracker.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_.emplace(base::Rank::Store, std::move(*opened));
  }
  void TearDown() override {
    tracker_core::log::close_file();
    tracker_core::log::set_stdout(true);
  }

  Context context() {
    return Context{
        .updates = updates_,
        .store = *store_,
        .running_version = running_,
        .now_ms = [this] { return now_; },
        .publish = [this] { ++publishes_; },
    };
  }

  // Each line without its date and time: "[target][LEVEL] message".
  std::vector<std::string> log_lines() const {
    std::ifstream in(tmp_.path() / "test.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find("][", line.find("][") + 2) + 1));
    return lines;
  }

  // The stored text of a meta key, or "<none>".
  std::string meta(std::string_view key) {
    auto st = store::StoreProbe::connection(store_->unguarded()).prepare("select value from meta where key = ?1");
    if (!st || !st->bind(1, key)) return "<no store>";
    const auto row = st->step();
    if (!row) return "<no store>";
    return *row ? st->text(0).value_or("<not text>") : "<none>";
  }
  void set_meta_text(std::string_view key, std::string_view text) {
    ASSERT_TRUE(store::StoreProbe::connection(store_->unguarded()).run(
        "insert into meta (key, value) values (?1, ?2) on conflict (key) do update set value = excluded.value", key,
        text));
  }
  // Every later store access fails.
  void break_store() { ASSERT_TRUE(store::StoreProbe::connection(store_->unguarded()).exec("drop table meta")); }

  void set_folder(const fs::path& folder) {
    updates_.folder.set(folder);
  }

  tracker_core::testing::TempFolder tmp_;
  std::optional<base::Guarded<store::Store>> store_;
  Updates updates_;
  std::string running_ = "2.3.3";
  std::int64_t now_ = 1'700'000'000'000;
  int publishes_ = 0;
};

TEST_F(Updating, KeepWritesTheFileAndRemembersIt) {
  set_folder(tmp_.path() / "cache" / "updates");
  auto ready = keep(context(), "2.3.4", "c2ln", "package bytes");
  ASSERT_TRUE(ready);
  const fs::path path = tmp_.path() / "cache" / "updates" / "Quorvane-2.3.4.update";
  EXPECT_EQ(ready->package, (Ready::Package{Ready::File{path}}));
  EXPECT_EQ(ready->version, "2.3.4");
  EXPECT_EQ(ready->signature, "c2ln");
  EXPECT_EQ(ready->since_ms, now_);
  EXPECT_EQ(content(path), "package bytes");
  EXPECT_EQ(meta(meta_key::update_kept),
            R"({"version":"2.3.4","signature":"c2ln","file":"Quorvane-2.3.4.update","sinceMs":1700000000000})");
  // The caller places the package; nothing is shown or published.
  EXPECT_EQ(ready_version(context()), std::nullopt);
  EXPECT_EQ(publishes_, 0);
  EXPECT_THAT(log_lines(), IsEmpty());

  // What a restart finds again.
  const auto kept = store_->unguarded().meta<plan::Kept>(meta_key::update_kept);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(plan::kept_file(tmp_.path() / "cache" / "updates", **kept, running_), path);
}

TEST_F(Updating, KeepFallsBackToMemoryAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;  // how it starts
  } cases[] = {
      {"no folder", [] {}, "no folder"},
      {"the file was no good before",
       [&] {
         set_folder(tmp_.path() / "updates");
         updates_.file_no_good = true;
       },
       "its file was no good before"},
      {"a file where the folder should be",
       [&] {
         tmp_.write("not-a-folder", "x");
         set_folder(tmp_.path() / "not-a-folder");
         updates_.file_no_good = false;
       },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    c.arrange();
    set_meta_text(meta_key::update_kept, R"({"version":"2.3.2","signature":"s","file":"f","sinceMs":1})");
    auto ready = keep(context(), "2.3.4", "c2ln", "package bytes");
    ASSERT_TRUE(ready) << c.what;
    EXPECT_EQ(ready->package, (Ready::Package{Ready::Memory{"package bytes"}})) << c.what;
    EXPECT_EQ(ready->since_ms, now_);
    EXPECT_EQ(meta(meta_key::update_kept), "<none>") << c.what;
    const std::string line = "[quorvane_lib::updates][WARN] Version 2.3.4 couldn't be kept in a file (" + c.reason;
    EXPECT_THAT(log_lines(), ElementsAre(StartsWith(line))) << c.what;
    EXPECT_THAT(log_lines().back(), ::testing::EndsWith("): it waits in memory"));
    std::ofstream(tmp_.path() / "test.log", std::ios::trunc);
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "updates"));  // no file is written once one failed
}

TEST_F(Updating, KeepWithoutTheRecordStillHasTheFileReady) {
  set_folder(tmp_.path() / "updates");
  break_store();
  auto ready = keep(context(), "2.3.4", "c2ln", "package bytes");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<Ready::File>(ready->package));
  EXPECT_EQ(content(tmp_.path() / "updates" / "Quorvane-2.3.4.update"), "package bytes");
  EXPECT_THAT(
      log_lines(),
      ElementsAre(StartsWith("[quorvane_lib::updates][WARN] Couldn't remember the kept update: no such table")));
}

TEST_F(Updating, KeepRefusesAPackagePastTheBound) {
  set_folder(tmp_.path() / "updates");
  set_meta_text(meta_key::update_kept, R"({"version":"2.3.2","signature":"s","file":"f","sinceMs":1})");
  // Never written to, so the pages are never taken.
  std::string huge;
  huge.resize_and_overwrite(plan::MAX_PACKAGE_BYTES + 1, [](char*, std::size_t n) { return n; });
  EXPECT_EQ(keep(context(), "2.3.4", "c2ln", std::move(huge)), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp_.path() / "updates"));
  EXPECT_EQ(meta(meta_key::update_kept), R"({"version":"2.3.2","signature":"s","file":"f","sinceMs":1})");
  EXPECT_THAT(log_lines(), ElementsAre("[quorvane_lib::updates][WARN] Version 2.3.4 isn't kept: its 268435457 bytes "
                                       "are more than a package may have"));
}

TEST_F(Updating, LetGoDeletesTheFileAndTheRecord) {
  set_folder(tmp_.path() / "updates");
  auto ready = keep(context(), "2.3.4", "c2ln", "package bytes");
  ASSERT_TRUE(ready);
  updates_.ready.set(std::move(*ready));
  show_waiting(context());
  note_download(context(), DownloadStatus{.version = "2.3.4", .percent = 100, .failed = false});
  publishes_ = 0;

  let_go(context());
  EXPECT_EQ(ready_version(context()), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp_.path() / "updates" / "Quorvane-2.3.4.update"));
  EXPECT_EQ(meta(meta_key::update_kept), "<none>");
  EXPECT_THAT(log_lines(), ElementsAre("[quorvane_lib::updates][INFO] Version 2.3.4 is let go"));
  // What the page was told stays until the task says otherwise.
  EXPECT_EQ(updates_.status.get(), (UpdateStatus{"2.3.4", false}));
  EXPECT_TRUE(updates_.download.get().has_value());
  EXPECT_EQ(publishes_, 0);

  // With nothing ready the record still goes, and nothing is logged.
  set_meta_text(meta_key::update_kept, R"({"version":"2.3.4","signature":"s","file":"f","sinceMs":1})");
  std::ofstream(tmp_.path() / "test.log", std::ios::trunc);
  let_go(context());
  EXPECT_EQ(meta(meta_key::update_kept), "<none>");
  EXPECT_THAT(log_lines(), IsEmpty());

  break_store();
  let_go(context());
  EXPECT_THAT(log_lines(),
              ElementsAre(StartsWith("[quorvane_lib::updates][WARN] Couldn't forget the kept update: no such table")));
}

TEST_F(Updating, DiscardRemovesOnlyAFile) {
  const fs::path path = tmp_.write("Quorvane-2.3.4.update", "x");
  Ready{.package = Ready::File{path}, .version = "2.3.4", .signature = "s", .since_ms = 1}.discard();
  EXPECT_FALSE(fs::exists(path));
  // A file already gone, and a package in memory, are fine.
  Ready{.package = Ready::File{path}, .version = "2.3.4", .signature = "s", .since_ms = 1}.discard();
  Ready{.package = Ready::Memory{"x"}, .version = "2.3.4", .signature = "s", .since_ms = 1}.discard();
}

TEST_F(Updating, TheWaitCountsFromTheFirstNoteOfTheRunningVersion) {
  now_ = 100;
  note_waiting(context());
  EXPECT_EQ(meta(meta_key::update_waiting), R"({"from":"2.3.3","sinceMs":100})");
  now_ = 200;
  note_waiting(context());
  EXPECT_EQ(meta(meta_key::update_waiting), R"({"from":"2.3.3","sinceMs":100})");

  // An install took place: the next note starts the wait anew.
  running_ = "2.3.4";
  now_ = 300;
  note_waiting(context());
  EXPECT_EQ(meta(meta_key::update_waiting), R"({"from":"2.3.4","sinceMs":300})");

  // A note that does not read counts as none.
  set_meta_text(meta_key::update_waiting, R"({"from":"2.3.4","sinceMs":"300"})");
  now_ = 400;
  note_waiting(context());
  EXPECT_EQ(meta(meta_key::update_waiting), R"({"from":"2.3.4","sinceMs":400})");

  forget_waiting(context());
  EXPECT_EQ(meta(meta_key::update_waiting), "<none>");
  forget_waiting(context());  // nothing to forget is no failure
  EXPECT_THAT(log_lines(), IsEmpty());

  break_store();
  note_waiting(context());
  forget_waiting(context());
  EXPECT_THAT(log_lines(),
              ElementsAre(StartsWith("[quorvane_lib::updates][WARN] Couldn't note that an update is waiting: no such"),
                          StartsWith("[quorvane_lib::updates][WARN] Couldn't forget the waiting update: no such")));
}

TEST_F(Updating, ShowPublishesOnlyAChange) {
  show(context(), "2.3.4", Installing::No);
  EXPECT_EQ(publishes_, 1);
  show(context(), "2.3.4", Installing::No);
  EXPECT_EQ(publishes_, 1);
  show(context(), "2.3.4", Installing::Yes);
  EXPECT_EQ(publishes_, 2);
  show(context(), "2.3.5", Installing::Yes);
  EXPECT_EQ(publishes_, 3);
  EXPECT_EQ(updates_.status.get(), (UpdateStatus{"2.3.5", true}));

  // Nothing ready: the status goes, once.
  show_waiting(context());
  EXPECT_EQ(publishes_, 4);
  EXPECT_EQ(updates_.status.get(), std::nullopt);
  show_waiting(context());
  EXPECT_EQ(publishes_, 4);

  // A ready package shows as waiting.
  updates_.ready.set(Ready{.package = Ready::Memory{"x"}, .version = "2.3.6", .signature = "s", .since_ms = 1});
  show_waiting(context());
  EXPECT_EQ(publishes_, 5);
  EXPECT_EQ(updates_.status.get(), (UpdateStatus{"2.3.6", false}));
  show_waiting(context());
  EXPECT_EQ(publishes_, 5);
}

TEST_F(Updating, NoteDownloadPublishesOnlyAChange) {
  const DownloadStatus half{.version = "2.3.4", .percent = 50, .failed = false};
  struct Step {
    std::optional<DownloadStatus> download;
    int publishes;  // after the step
  } steps[] = {
      {std::nullopt, 0},
      {half, 1},
      {half, 1},
      {DownloadStatus{.version = "2.3.4", .percent = 51, .failed = false}, 2},
      {DownloadStatus{.version = "2.3.4", .percent = std::nullopt, .failed = false}, 3},
      {DownloadStatus{.version = "2.3.4", .percent = std::nullopt, .failed = false}, 3},
      {DownloadStatus{.version = "2.3.4", .percent = std::nullopt, .failed = true}, 4},
      {DownloadStatus{.version = "2.3.5", .percent = std::nullopt, .failed = true}, 5},
      {std::nullopt, 6},
      {std::nullopt, 6},
  };
  int i = 0;
  for (const auto& step : steps) {
    note_download(context(), step.download);
    EXPECT_EQ(publishes_, step.publishes) << "step " << i++;
    EXPECT_EQ(updates_.download.get(), step.download);
  }
}

TEST_F(Updating, WhatsNewBelongsToTheRunningVersion) {
  struct Case {
    std::string_view stored;
    std::optional<WhatsNew> shown;
  } cases[] = {
      {R"({"version":"2.3.3","notes":"Faster.","seen":false})", WhatsNew{"2.3.3", "Faster.", false}},
      {R"({"version":"2.3.3","notes":"Faster.","seen":true})", WhatsNew{"2.3.3", "Faster.", true}},
      {R"({"version":"2.3.3","notes":""})", WhatsNew{"2.3.3", "", false}},
      {R"({"notes":"x","version":"2.3.3","more":1})", WhatsNew{"2.3.3", "x", false}},
      {R"({"version":"2.3.2","notes":"Older.","seen":false})", std::nullopt},
      {R"({"version":"2.3.3 ","notes":"x"})", std::nullopt},
      {R"({"version":"2.3.3","notes":"x","seen":"true"})", std::nullopt},
      {R"({"version":"2.3.3","seen":false})", std::nullopt},
      {R"("2.3.3")", std::nullopt},
      {"not json", std::nullopt},
  };
  EXPECT_EQ(whats_new(context()), std::nullopt);
  for (const auto& c : cases) {
    set_meta_text(meta_key::whats_new, c.stored);
    EXPECT_EQ(whats_new(context()), c.shown) << c.stored;
  }
  break_store();
  EXPECT_EQ(whats_new(context()), std::nullopt);
  EXPECT_THAT(log_lines(), IsEmpty());  // reading failures are silent
}

TEST_F(Updating, DismissMarksOnlyTheRunningVersionsNotes) {
  const std::string other = R"({"version":"2.3.2","notes":"Older.","seen":false})";
  set_meta_text(meta_key::whats_new, other);
  dismiss_whats_new(context());
  EXPECT_EQ(meta(meta_key::whats_new), other);

  const std::string seen = R"({"version":"2.3.3","seen":true,"notes":"Kept as stored."})";
  set_meta_text(meta_key::whats_new, seen);
  const std::int64_t changes = store_->unguarded().change_count();
  dismiss_whats_new(context());
  EXPECT_EQ(store_->unguarded().change_count(), changes);  // nothing written
  EXPECT_EQ(meta(meta_key::whats_new), seen);

  set_meta_text(meta_key::whats_new, R"({"version":"2.3.3","notes":"Faster."})");
  dismiss_whats_new(context());
  EXPECT_EQ(meta(meta_key::whats_new), R"({"version":"2.3.3","notes":"Faster.","seen":true})");
  EXPECT_EQ(whats_new(context()), (WhatsNew{"2.3.3", "Faster.", true}));
  EXPECT_EQ(publishes_, 0);
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST(UpdateRecords, WrittenAsThePageReadsThem) {
  const auto text = [](const auto& record) { return tracker_core::json::write(json::Out(record)); };
  EXPECT_EQ(text(UpdateStatus{"2.3.4", false}), R"({"version":"2.3.4","installing":false})");
  EXPECT_EQ(text(DownloadStatus{"2.3.4", 7, false}), R"({"version":"2.3.4","percent":7,"failed":false,"problem":null})");
  EXPECT_EQ(text(DownloadStatus{"2.3.4", std::nullopt, true}),
            R"({"version":"2.3.4","percent":null,"failed":true,"problem":null})");
  EXPECT_EQ(text(DownloadStatus{"2.3.4", std::nullopt, true, "it is for ARM64"}),
            R"({"version":"2.3.4","percent":null,"failed":true,"problem":"it is for ARM64"})");
  EXPECT_EQ(text(WhatsNew{"2.3.4", "A \"quoted\"\nline", true}),
            R"({"version":"2.3.4","notes":"A \"quoted\"\nline","seen":true})");
  EXPECT_EQ(text(Waiting{"2.3.3", -1}), R"({"from":"2.3.3","sinceMs":-1})");
}

TEST(UpdateRecords, PercentOfTheAnnouncedSize) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> size;
    std::optional<std::uint8_t> percent;
  } cases[] = {
      {0, 1000, 0},      {9, 1000, 0},       {10, 1000, 1},      {999, 1000, 99},       {1000, 1000, 100},
      {5000, 1000, 100}, {1, 3, 33},         {2, 3, 66},         {5, std::nullopt, {}}, {5, 0, {}},
      {MAX, MAX, 100},   {MAX - 1, MAX, 99}, {MAX / 2, MAX, 49}, {MAX, 1, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadStatus::percent_of(c.received, c.size), c.percent) << c.received << " of " << c.size.value_or(0);
}

}  // namespace
}  // namespace quorvane_lib::updates
