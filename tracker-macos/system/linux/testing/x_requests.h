#pragma once
// The X requests the window tests make the way other clients of a window
// manager do: names to atoms, and requests about a window sent to the root.

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tracker_macos::linux_system::testing {

// The atom of a name, interned if new; none when the server does not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* conn, std::string_view name) {
  const auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// A client message about a window, sent to the root window, where the
// window manager takes such requests.
inline void ask_window_manager(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window, std::string_view type,
                               const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = intern_atom(conn, type);
  std::ranges::copy(data, message.data.data32);
  xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(conn);
}

}  // namespace tracker_macos::linux_system::testing
