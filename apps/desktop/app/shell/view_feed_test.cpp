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

}  // namespace
}  // namespace quorvane_lib::shell
