#include "apps/desktop/app/base/lock_order.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quorvane_lib::base {

std::string_view rank_name(Rank rank) {
  switch (rank) {
    case Rank::Engine: return "engine";
    case Rank::Picks: return "picks";
    case Rank::AiSeats: return "ai_seats";
    case Rank::SeatsLater: return "seats_later";
    case Rank::SavedPrompter: return "saved_prompter";
    case Rank::Store: return "store";
    case Rank::Account: return "account";
    case Rank::CurrentState: return "current_state";
    case Rank::SyncInfo: return "sync_info";
    case Rank::UpdateStatus: return "update_status";
    case Rank::DownloadStatus: return "download_status";
    case Rank::ProjectNote: return "project_note";
    case Rank::Tasks: return "tasks";
    case Rank::MeetingNotes: return "meeting_notes";
    case Rank::Answered: return "answered";
    case Rank::CloseHint: return "close_hint";
    case Rank::Tolva: return "tolva";
    case Rank::SignedOut: return "signed_out";
    case Rank::OwnerPlan: return "owner_plan";
    case Rank::AutoEnded: return "auto_ended";
    case Rank::Projects: return "projects";
    case Rank::LastAgent: return "last_agent";
    case Rank::Notices: return "notices";
    case Rank::TodayCache: return "today_cache";
    case Rank::CurrentPrompt: return "current_prompt";
    case Rank::Prompter: return "prompter";
    case Rank::BreakPlan: return "break_plan";
    case Rank::MeetingPlan: return "meeting_plan";
    case Rank::UpdateReady: return "update_ready";
    case Rank::UpdateFolder: return "update_folder";
    case Rank::UpdateCantRun: return "update_cant_run";
    case Rank::Leaf: return "leaf";
  }
  return "?";
}

namespace lock_order {
namespace {

#ifdef NDEBUG
constexpr bool CHECK_BY_DEFAULT = false;
#else
constexpr bool CHECK_BY_DEFAULT = true;
#endif

std::atomic<bool> checking_{CHECK_BY_DEFAULT};

void abort_on_violation(Rank held, Rank taking) {
  std::fprintf(stderr, "lock order violated: taking %.*s while holding %.*s\n",
               static_cast<int>(rank_name(taking).size()), rank_name(taking).data(),
               static_cast<int>(rank_name(held).size()), rank_name(held).data());
  std::abort();
}

std::atomic<ViolationHandler> handler_{&abort_on_violation};

// The ranks this thread holds, in the order taken. No thread of the program
// holds more than a dozen at once.
constexpr std::size_t MAX_HELD = 40;
struct Held {
  Rank ranks[MAX_HELD];
  std::size_t count = 0;
};
thread_local Held held_;

}  // namespace

void set_checking(bool on) { checking_.store(on); }
bool checking() { return checking_.load(std::memory_order_relaxed); }

ViolationHandler set_violation_handler(ViolationHandler handler) {
  return handler_.exchange(handler ? handler : &abort_on_violation);
}

std::size_t held_count() { return held_.count; }

void before_lock(Rank rank) {
  // Held ranks are recorded even while checking is off, so the record stays
  // right when checking is switched on with locks held.
  if (checking()) {
    Rank highest = Rank{0};
    for (std::size_t i = 0; i < held_.count; ++i)
      if (held_.ranks[i] > highest) highest = held_.ranks[i];
    if (held_.count > 0 && highest >= rank) handler_.load()(highest, rank);
  }
  if (held_.count < MAX_HELD) held_.ranks[held_.count] = rank;
  ++held_.count;
}

void after_unlock(Rank rank) {
  if (held_.count == 0) return;
  const std::size_t n = held_.count < MAX_HELD ? held_.count : MAX_HELD;
  // Locks may be released in any order: drop the latest entry of this rank.
  for (std::size_t i = n; i-- > 0;) {
    if (held_.ranks[i] == rank) {
      for (std::size_t j = i + 1; j < n; ++j) held_.ranks[j - 1] = held_.ranks[j];
      break;
    }
  }
  --held_.count;
}

}  // namespace lock_order
}  // namespace quorvane_lib::base
