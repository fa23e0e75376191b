#pragma once
// An application state loaded from a real "tracker.db" in a fresh folder, on
// a clock that moves only when told, with the log kept off the terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "tracker-core/clock.h"
#include "tracker-core/file.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::testing {

// Monday 3 June 2024, 10:00 in the default zone (Asia/Kolkata).
inline constexpr std::int64_t MONDAY_10 = 1'717'389'000'000;
inline constexpr std::int64_t MINUTE = 60'000;
inline constexpr std::int64_t HOUR = 60 * MINUTE;

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    tracker_core::log::set_stdout(false);
    // The status reads the desktop's accessibility switch from the session
    // bus: a test's status never reads the machine's own desktop.
    env_.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  }

  std::filesystem::path data_folder() const { return dir_.path() / "data" / "com.quorvane.desktop"; }

  state::LoadSetup setup() {
    state::LoadSetup s;
    s.data_folder = data_folder();
    s.version = "1.0.27";
    s.device_name = "Test PC";
    s.clock = &clock_;
    s.ids = &ids_;
    api::ApiConfig config;
    config.origin = "https://127.0.0.1:9";  // never called here
    s.api = config;
    return s;
  }

  // Loads (again): the earlier state is dropped first, as at a restart.
  void load() {
    app_.reset();
    auto loaded = state::AppState::load(setup());
    ASSERT_TRUE(loaded) << loaded.error().text;
    app_ = std::move(*loaded);
  }

  state::AppState& app() { return *app_; }

  // Runs on the store before the state is loaded (the folder is made).
  template <class F>
  void before_load(F&& f) {
    ASSERT_TRUE(tracker_core::file::make_private_folder(data_folder()));
    auto s = store::Store::open(data_folder() / "tracker.db");
    ASSERT_TRUE(s) << s.error().text();
    f(*s);
  }

  // The stored text of a meta key, or "<none>".
  std::string meta_text(std::string_view key) {
    auto s = base::lock(app_->store);
    auto v = s->meta<tracker_core::json::Out>(key);
    if (!v) return "<" + v.error().text() + ">";
    if (!*v) return "<none>";
    return tracker_core::json::write(**v);
  }

  // Writes a meta value's text as it is, readable or not.
  void put_meta_text(store::Store& s, std::string_view key, std::string_view text) {
    ASSERT_TRUE(store::StoreProbe::connection(s).run("insert or replace into meta (key, value) values (?1, ?2)", key,
                                                      text));
  }

  // Writes the log to a file of the test's folder, which log_text reads.
  void keep_log() { ASSERT_TRUE(tracker_core::log::open_file(dir_.file(LOG_FILE))); }
  std::string log_text() const {
    std::ifstream in(dir_.file(LOG_FILE));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs an engine operation under its lock, then records what it made.
  template <class F>
  std::vector<tracker_core::Change> act(F&& f) {
    std::vector<tracker_core::Change> changes;
    {
      auto engine = base::lock(app_->engine);
      changes = f(*engine);
    }
    app_->record(changes);
    return changes;
  }

  static constexpr const char* LOG_FILE = "quorvane.log";

  tracker_core::testing::LoggerReset logger_reset_;
  tracker_core::testing::ScopedEnv env_;
  tracker_core::testing::TempFolder dir_;
  tracker_core::ManualClock clock_{MONDAY_10, 1'000'000'000};
  tracker_core::CountingIds ids_;
  std::shared_ptr<state::AppState> app_;
};

}  // namespace quorvane_lib::testing
