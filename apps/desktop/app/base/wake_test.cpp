#include "apps/desktop/app/base/wake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvane_lib::base {
namespace {

using namespace std::chrono_literals;

// Long enough that a pass over it means the wait returned early.
constexpr auto FOREVER = std::chrono::hours(24 * 365 * 100);

TEST(Wake, ASetBeforeTheWaitReturnsAtOnceAndIsConsumed) {
  Wake wake;
  wake.set();
  wake.set();
  EXPECT_TRUE(wake.wait(FOREVER));
  EXPECT_FALSE(wake.wait(0ns)) << "two sets are one wake";
}

TEST(Wake, ASetFromAnotherThreadEndsTheWait) {
  Wake wake;
  std::thread setter([&] { wake.set(); });
  EXPECT_TRUE(wake.wait(FOREVER));
  setter.join();
}

TEST(Notify, ANotifyBeforeTheWaitReturnsAtOnce) {
  Notify handle;
  handle.notify();
  EXPECT_TRUE(handle.wait_for(FOREVER));
  EXPECT_FALSE(handle.wait_for(0ns));
  EXPECT_FALSE(handle.wait_for(-1s)) << "a deadline already past waits for nothing";
}

TEST(Notify, SeveralNotifiesDuringAPassGiveOneMorePass) {
  Notify handle;
  int passes = 0;
  // The task's loop: a pass, then a wait; the wakes come during the first
  // pass.
  auto pass = [&] {
    ++passes;
    if (passes == 1)
      for (int i = 0; i < 5; ++i) handle.notify();
  };
  pass();
  while (handle.try_take()) pass();
  EXPECT_EQ(passes, 2);
}

TEST(Notify, ANotifyFromAnotherThreadWakesTheWaiter) {
  Notify handle;
  std::thread notifier([&] { handle.notify(); });
  handle.wait();  // returns whether the notify came before or during the wait
  notifier.join();
  EXPECT_FALSE(handle.try_take());
}

}  // namespace
}  // namespace quorvane_lib::base
