#pragma once
// The locks of the shared application state, each with its place in the one
// order in which they may nest. A thread may take a lock only while every
// lock it already holds comes earlier in the order; taken the other way
// round, two threads could each wait for the other for ever.
//
// The check is per thread and costs a few instructions per lock. It is on in
// builds without NDEBUG and in the tests (set_checking); a wrong nesting then
// calls the violation handler (by default: print both locks and abort), so it
// fails a test run instead of deadlocking someone's program.
//
//   Guarded<std::vector<Project>> projects{Rank::Projects};
//   auto list = lock(projects);      // list->size(), *list
//
// Locks that are only ever taken alone (held by nobody while another lock is
// taken) sit at the end of the order, so they can be read under any other.

#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

namespace quorvane_lib::base {

// The order: a lock may be taken only while holding locks of lower rank.
enum class Rank : std::uint8_t {
  Engine = 1,
  // Held while the store is written.
  Picks,
  AiSeats,
  SeatsLater,  // inside AiSeats when both are read
  SavedPrompter,
  Store,
  // Taken by the status view in this order while it holds the engine.
  Account,
  CurrentState,
  SyncInfo,
  UpdateStatus,
  DownloadStatus,
  ProjectNote,
  Tasks,
  MeetingNotes,
  Answered,
  CloseHint,
  Tolva,
  SignedOut,
  OwnerPlan,  // inside the store when a full answer is applied
  AutoEnded,
  // Taken alone, or last.
  Projects,
  LastAgent,
  Notices,
  TodayCache,
  CurrentPrompt,
  Prompter,  // inside CurrentPrompt, and inside Store when the answers are kept
  BreakPlan,
  MeetingPlan,
  UpdateReady,
  UpdateFolder,
  UpdateCantRun,
  Leaf,  // anything else that never holds another lock
};

std::string_view rank_name(Rank rank);

namespace lock_order {

// Whether this process checks the order. On by default without NDEBUG.
void set_checking(bool on);
bool checking();

// Called with the lock already held and the one being taken. The default
// writes both names to standard error and aborts.
using ViolationHandler = void (*)(Rank held, Rank taking);
// Returns the handler it replaced.
ViolationHandler set_violation_handler(ViolationHandler handler);

// For tests: how many locks this thread holds now.
std::size_t held_count();

// Called by OrderedMutex; exposed for locks that cannot use it (a condition
// variable's std::mutex).
void before_lock(Rank rank);
void after_unlock(Rank rank);

}  // namespace lock_order

// A std::mutex with a place in the order. Meets the Lockable requirements, so
// std::lock_guard, std::unique_lock and std::condition_variable_any take it.
class OrderedMutex {
 public:
  explicit OrderedMutex(Rank rank) : rank_(rank) {}
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  void lock() {
    lock_order::before_lock(rank_);
    mutex_.lock();
  }
  bool try_lock() {
    // A try never waits, so it cannot deadlock; it is still recorded as held.
    if (!mutex_.try_lock()) return false;
    lock_order::before_lock(rank_);
    return true;
  }
  void unlock() {
    mutex_.unlock();
    lock_order::after_unlock(rank_);
  }
  Rank rank() const { return rank_; }

 private:
  std::mutex mutex_;
  Rank rank_;
};

// A value that is read and written only under its own ordered lock.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Rank rank, Args&&... args) : mutex_(rank), value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // Releases the lock early; the guard must not be used afterwards.
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<OrderedMutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }
  // A copy taken under the lock.
  T get() {
    auto l = lock();
    return *l;
  }
  void set(T value) {
    auto l = lock();
    *l = std::move(value);
  }

  // For code that runs before the value is shared (start-up), and tests.
  T& unguarded() { return value_; }

 private:
  OrderedMutex mutex_;
  T value_;
};

// The state's one way of taking a part's lock. C++ has no poisoned locks: a
// thread that throws while holding one releases it on the way out, and the
// value is used as it was left.
template <class T>
typename Guarded<T>::Lock lock(Guarded<T>& part) {
  return part.lock();
}

}  // namespace quorvane_lib::base
