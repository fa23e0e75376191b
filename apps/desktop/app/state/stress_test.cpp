// Records, server answers and readers on several threads at once, with the
// lock-order check on: a wrong nesting anywhere fails here, and the
// ThreadSanitizer build (scripts/tsan) sees every part's accesses race.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "tracker-core/json.h"

namespace quorvane_lib::state {
namespace {

using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;

std::atomic<int> violations{0};
void count_violation(base::Rank, base::Rank) { violations.fetch_add(1); }

api::ServerStatus answer(int round) {
  api::ServerStatus s;
  s.light = round % 3 == 1;
  s.user = {"u1", "Asha", "a@x.in", "member"};
  s.team = api::Team{"t1", "Design"};
  s.setup = "v" + std::to_string(round % 2);
  for (int p = 0; p < 3; ++p) {
    api::ProjectOption option;
    option.id = "p" + std::to_string((round + p) % 5);
    option.name = option.id;
    option.color = "blue";
    s.projects.push_back(option);
  }
  s.notices = {api::Notice{"n" + std::to_string(round), round, "text", "title", ""}};
  s.tolva = round % 2 ? std::optional<std::string>(R"({"earned":1})") : std::nullopt;
  return s;
}

// The status view's way of reading: the engine held, then the small parts in
// their order.
std::size_t read_like_the_status(AppState& app) {
  std::size_t seen = 0;
  seen += app.projects_by_recent_use().size();
  seen += static_cast<std::size_t>(app.free_break_left_ms() > 0);
  seen += app.website().size();
  auto engine = lock(app.engine);
  seen += lock(app.projects)->size();
  auto account = lock(app.account);
  auto current = lock(app.current_state);
  auto sync = lock(app.sync_info);
  auto update = lock(app.updates.status);
  { auto download = lock(app.updates.download); }
  auto note = lock(app.project_note);
  auto tasks = lock(app.tasks);
  auto meeting_notes = lock(app.plans.meeting_notes);
  auto answered = lock(app.answered);
  auto hint = lock(app.close_hint);
  auto tolva = lock(app.tolva);
  { auto signed_out = lock(app.notes.signed_out); }
  auto owner = lock(app.owner_plan);
  seen += tracker_core::json::write(tracker_core::json::Out(*sync)).size();
  seen += engine->session() ? 1 : 0;
  seen += account->has_value() ? 1 : 0;
  return seen;
}

struct StressTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    violations = 0;
    previous_ = base::lock_order::set_violation_handler(&count_violation);
    load();
  }
  void TearDown() override { base::lock_order::set_violation_handler(previous_); }
  base::lock_order::ViolationHandler previous_ = nullptr;
};

TEST_F(StressTest, RecordsAnswersAndReadersTogether) {
  constexpr int ROUNDS = 150;
  std::atomic<std::size_t> sink{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {  // the tracker: work changes and their records
    for (int i = 0; i < ROUNDS; ++i) {
      const std::int64_t now = MONDAY_10 + i * MINUTE;
      clock_.set_wall_ms(now);
      std::vector<tracker_core::Change> changes;
      {
        auto e = lock(app().engine);
        switch (i % 4) {
          case 0: changes = e->start_work(now, std::string("p" + std::to_string(i % 5)), std::nullopt); break;
          case 1: changes = e->take_break(now, std::nullopt); break;
          case 2: changes = e->back_to_work(now); break;
          default: changes = e->end_work(now); break;
        }
      }
      app().record(changes);
      app().current_state.set(tracker_core::State::Active);
      app().wake.set();
      if (i % 4 == 3) app().note_end(changes, notes::EndCause::Inactive);
    }
  });
  threads.emplace_back([&] {  // the sync: answers and recounts
    for (int i = 0; i < ROUNDS; ++i) {
      app().full_answer.take();
      app().apply_reply(i, answer(i));
      {
        auto s = lock(app().store);
        auto info = lock(app().sync_info);
        info->count_waiting(*s);
        info->last_synced_ms = MONDAY_10 + i;
      }
      (void)app().sync_wake.try_take();
      if (i % 50 == 49) app().forget_account();
    }
  });
  threads.emplace_back([&] {  // the main thread: commands and the status
    for (int i = 0; i < ROUNDS; ++i) {
      sink += read_like_the_status(app());
      app().remember_pick("p" + std::to_string(i % 5));
      app().seat_answered("tool" + std::to_string(i % 3), "own_plan");
      app().ask_seat_later("tool" + std::to_string(i % 4), MONDAY_10 + i);
      sink += app().requests().size();
      sink += app().today().worked_seconds;
      sink += static_cast<std::size_t>(app().reads_agent_logs(true));
      if (i % 20 == 0) app().forget_auto_end();
    }
  });
  threads.emplace_back([&] {  // reminders and the update task
    for (int i = 0; i < ROUNDS; ++i) {
      sink += break_plan(app()).has_value();
      sink += meeting_plan(app()).has_value();
      save(app(), store::meta_key::shortcuts, i % 2 == 0);
      app().updates.work_ended_ms.store(MONDAY_10 + i);
      app().updates.status.set(updates::UpdateStatus{"1.0.28", i % 2 == 0});
      app().updates.task_wake.set();
      sink += app().is_working();
      sink += app().last_project().has_value();
      sink += app().project_required();
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(base::lock_order::held_count(), 0u);
  // The state is whole afterwards: a recount agrees with what is stored.
  {
    auto s = lock(app().store);
    auto info = lock(app().sync_info);
    info->count_waiting(*s);
    EXPECT_FALSE(info->save_failed);
  }
  EXPECT_GT(sink.load(), 0u);
}

}  // namespace
}  // namespace quorvane_lib::state
