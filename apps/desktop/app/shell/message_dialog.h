#pragma once
// A message for the person from a start that has no window of its own to
// show it in: a dialog of its own.

#include <string_view>

namespace quorvane_lib::shell {

// Main thread, once GTK has started: shows the text in a dialog with the
// title and an OK button, and returns once the person has closed it.
void show_message_dialog(std::string_view title, std::string_view text);

}  // namespace quorvane_lib::shell
