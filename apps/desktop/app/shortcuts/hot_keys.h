#pragma once
// The desktop's global hot keys, whichever way the desktop gives them: grabs
// on an X server (x_hot_keys.h) or the desktop portal's global shortcuts
// (portal_hot_keys.h). Presses are delivered on the thread that runs the
// default GLib main context (the shell's main thread).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shell_port.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorvane_lib::shortcuts {

class HotKeys {
 public:
  virtual ~HotKeys() = default;

  // accelerator: modifiers and one key joined by "+", e.g. "Ctrl+Alt+W".
  virtual std::expected<void, std::string> grab(std::string_view accelerator, std::function<void()> on_press) = 0;
  virtual std::expected<void, std::string> ungrab(std::string_view accelerator) = 0;
  virtual bool grabbed(std::string_view accelerator) const = 0;
};

enum class OnWayland { Yes, No };

struct ChosenHotKeys {
  HotKeyReach reach = HotKeyReach::None;
  std::unique_ptr<HotKeys> keys;  // none for HotKeyReach::None
};

// The way this session gives a program keys pressed in other programs. On
// Wayland, the desktop portal's global shortcuts where the session bus (may
// be null) offers them, refusals going to the handler; otherwise grabs on
// the X server of that display (null: $DISPLAY), which on Wayland see keys
// only while an X program's window is in front; else none. Logs the choice.
ChosenHotKeys choose(OnWayland wayland, GDBusConnection* bus, const char* display,
                     std::function<void(std::vector<std::string> accelerators, std::string why)> refused);

}  // namespace quorvane_lib::shortcuts
