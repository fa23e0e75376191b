#include "apps/desktop/app/shell/view_feed.h"

#include <gtest/gtest.h>

#include "apps/desktop/app/events/events.h"

namespace quorvane_lib::shell {
namespace {

using events::status;

TEST(ViewFeed, HoldsBackOnlyTheStatusWhileOutOfView) {
  ViewFeed feed;  // built hidden
  EXPECT_FALSE(feed.passes(status));
  for (const auto event : {events::open_note, events::drop_note, events::close_note,
                           events::open_page, events::action_error})
    EXPECT_TRUE(feed.passes(event)) << event;
  EXPECT_TRUE(feed.set_in_view(true));
  EXPECT_TRUE(feed.passes(status));
  EXPECT_FALSE(feed.set_in_view(false));
  EXPECT_FALSE(feed.passes(status));
}

TEST(ViewFeed, OwesOneFreshStatusOnlyWhenOneWasMissed) {
  ViewFeed feed;
  // Shown before any status came: nothing owed.
  EXPECT_FALSE(feed.set_in_view(true));
  EXPECT_FALSE(feed.set_in_view(false));
  // Several missed: one fresh status, once.
  EXPECT_FALSE(feed.passes(status));
  EXPECT_FALSE(feed.passes(status));
  EXPECT_FALSE(feed.set_in_view(false));
  EXPECT_TRUE(feed.set_in_view(true));
  EXPECT_FALSE(feed.set_in_view(true));
  // Statuses that reached the page in view owe nothing later.
  EXPECT_TRUE(feed.passes(status));
  EXPECT_FALSE(feed.set_in_view(false));
  EXPECT_FALSE(feed.set_in_view(true));
}

TEST(ViewGate, HoldsTheStatusBackOnlyWhileNoWindowIsInView) {
  ViewGate gate;
  EXPECT_FALSE(gate.worth_posting(status)) << "windows are built hidden";
  EXPECT_TRUE(gate.worth_posting(events::open_note));
  // The first window in view is told a status was held; it had missed it.
  EXPECT_TRUE(gate.moved(false, true));
  EXPECT_TRUE(gate.worth_posting(status));
  // A second window in view, then the first out of it: one is still in view.
  EXPECT_FALSE(gate.moved(false, true));
  EXPECT_FALSE(gate.moved(true, false));
  EXPECT_TRUE(gate.worth_posting(status));
  EXPECT_FALSE(gate.moved(true, false));
  EXPECT_FALSE(gate.worth_posting(status));
  EXPECT_FALSE(gate.worth_posting(status));
  // An unchanged feed moves nothing; coming back tells of the hold once.
  EXPECT_FALSE(gate.moved(false, false));
  EXPECT_TRUE(gate.moved(false, true));
  EXPECT_FALSE(gate.moved(true, false));
  EXPECT_FALSE(gate.moved(false, true)) << "nothing was held meanwhile";
}

// The shell's way with both: a status held back at the gate reaches every
// window's feed as missed, so the window that comes into view is sent a
// fresh one and the others are when they come back.
TEST(ViewGate, AHeldStatusIsOwedToEveryWindow) {
  ViewGate gate;
  ViewFeed main, note;
  const auto change = [&](ViewFeed& feed, bool in_view) {
    if (gate.moved(feed.in_view(), in_view)) {
      main.missed();
      note.missed();
    }
    return feed.set_in_view(in_view);
  };
  EXPECT_FALSE(change(main, true));
  EXPECT_FALSE(change(main, false));
  EXPECT_FALSE(gate.worth_posting(status));
  EXPECT_TRUE(change(note, true));
  EXPECT_TRUE(change(main, true));
  EXPECT_FALSE(change(note, false));
  EXPECT_FALSE(change(note, true));
}

}  // namespace
}  // namespace quorvane_lib::shell
