#pragma once
// The events the program sends to the page, and which windows get them.

#include <array>
#include <string_view>

#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::events {

inline constexpr std::string_view status = "status";              // the Status object
inline constexpr std::string_view open_page = "open-page";        // the page's name
inline constexpr std::string_view action_error = "action-error";  // the message
inline constexpr std::string_view open_note = "open-note";        // null
inline constexpr std::string_view close_note = "close-note";      // null
inline constexpr std::string_view drop_note = "drop-note";        // null

struct EventInfo {
  std::string_view name;
  // Empty: every window; otherwise the one window with this label.
  std::string_view window;
};

// The note window's events never reach the main window.
inline constexpr std::array<EventInfo, 6> EVENTS{{
    {status, {}},
    {open_page, {}},
    {action_error, {}},
    {open_note, window_label::note},
    {close_note, window_label::note},
    {drop_note, window_label::note},
}};

// Sends an event as the table says: to every window or to its one window.
void send(ShellPort& shell, std::string_view event, std::string_view payload_json);

}  // namespace quorvane_lib::events
