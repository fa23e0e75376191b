#pragma once
// Global hot keys on the X server: each key is grabbed on the root window by
// its physical key code, once for every combination of the lock modifiers
// (Caps Lock, Num Lock, Scroll Lock), so a lock that is on does not swallow
// the key. When the keyboard's mapping changes (a virtual keyboard brings
// its own, on XWayland with every typist) each key is looked up again and
// its grab moved to the code that now gives it. A chord held down is one
// press however its repeats reach the server (key_hold.h). The grabs live
// on a connection of their own, watched from the default GLib main context:
// presses are delivered on the thread that runs that loop (the shell's main
// thread).
//
// On an X session the shell's hot keys are one XHotKeys; on a Wayland
// session without the portal's global shortcuts they are too, on its X
// server, where they fire only while an X program's window is in front.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/app/shortcuts/hot_keys.h"

namespace quorvane_lib::shortcuts {

inline constexpr std::string_view KEY_TAKEN = "another program has grabbed this key";

class XHotKeys final : public HotKeys {
 public:
  // Connects to the display (none: $DISPLAY) and starts watching it.
  static std::expected<std::unique_ptr<XHotKeys>, std::string> open(const char* display = nullptr);
  ~XHotKeys() override;
  XHotKeys(const XHotKeys&) = delete;
  XHotKeys& operator=(const XHotKeys&) = delete;

  // accelerator: modifiers and one key joined by "+", e.g. "Ctrl+Alt+W".
  // Fails with KEY_TAKEN when another client holds any of its grabs (none
  // of them is then kept), or with why the text is no key. A key the
  // keyboard lacks now is held, and grabbed once a keyboard has it. A press
  // comes with the server's time of it.
  std::expected<void, std::string> grab(std::string_view accelerator, OnPress on_press) override;
  std::expected<void, std::string> ungrab(std::string_view accelerator) override;
  bool grabbed(std::string_view accelerator) const override;

  // Handles every event waiting on the connection; the watch calls it.
  // False once the connection is gone.
  bool dispatch();

 private:
  struct Impl;
  explicit XHotKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shortcuts
