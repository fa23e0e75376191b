#pragma once
// The desktop's global hot keys, whichever way the desktop gives them: grabs
// on an X server (x_hot_keys.h) or the desktop portal's global shortcuts
// (portal_hot_keys.h). Presses are delivered on the thread that runs the
// default GLib main context (the shell's main thread).

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shell_port.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorvane_lib::shortcuts {

// What a press does; it is given what the desktop told of the press.
using OnPress = std::function<void(const UserAct& press)>;

class HotKeys {
 public:
  virtual ~HotKeys() = default;

  // accelerator: modifiers and one key joined by "+", e.g. "Ctrl+Alt+W".
  virtual std::expected<void, std::string> grab(std::string_view accelerator, OnPress on_press) = 0;
  virtual std::expected<void, std::string> ungrab(std::string_view accelerator) = 0;
  virtual bool grabbed(std::string_view accelerator) const = 0;
};

enum class OnWayland { Yes, No };

struct ChosenHotKeys {
  HotKeyReach reach = HotKeyReach::None;
  std::unique_ptr<HotKeys> keys;  // none for HotKeyReach::None
};

using Refused = std::function<void(std::vector<std::string> accelerators, std::string why)>;
// The keys now reach the program another way (or none), and why.
using Moved = std::function<void(HotKeyReach reach, std::string why)>;

// How long the portal is given to bind the keys asked for before X grabs
// take them: it may ask the person first.
inline constexpr std::chrono::milliseconds BIND_LIMIT{60'000};

// The way this session gives a program keys pressed in other programs. On
// Wayland, the desktop portal's global shortcuts where the session bus (may
// be null) offers them and the desktop binds the keys; where it refuses,
// binds only some, ends them, or gives no answer within bind_limit, grabs
// on the X server of that display (null: $DISPLAY) take them all, which on
// Wayland see keys only while an X program's window is in front, and moved
// is told. Keys no way holds go to refused. Logs each choice.
ChosenHotKeys choose(OnWayland wayland, GDBusConnection* bus, const char* display, Refused refused, Moved moved = {},
                     std::chrono::milliseconds bind_limit = BIND_LIMIT);

}  // namespace quorvane_lib::shortcuts
