#include "apps/desktop/app/events/events.h"

namespace quorvane_lib::events {

void send(ShellPort& shell, std::string_view event, std::string_view payload_json) {
  for (const auto& info : EVENTS) {
    if (info.name != event) continue;
    if (info.window.empty()) {
      shell.emit(event, payload_json);
    } else {
      shell.emit_to(info.window, event, payload_json);
    }
    return;
  }
  shell.emit(event, payload_json);
}

}  // namespace quorvane_lib::events
