#include "apps/desktop/app/events/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::events {
namespace {

TEST(EventsTest, NoteEventsGoOnlyToTheNoteWindow) {
  testing::RecordingShell shell;
  send(shell, open_note, "null");
  send(shell, drop_note, "null");
  send(shell, open_page, "\"today\"");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"emit_to note open-note null", "emit_to note drop-note null",
                                                      "emit open-page \"today\""}));
}

}  // namespace
}  // namespace quorvane_lib::events
