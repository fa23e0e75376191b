#pragma once
// Global hot keys through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts), which Wayland desktops offer
// where they let programs have keys pressed in other programs (KDE Plasma
// from 5.27): the program names its shortcuts with the keys it would like,
// the desktop binds keys to them (asking the person first where it likes),
// and tells the program of each press.
//
// The portal answers each request later, by a signal, and binds the
// shortcuts of a session only once. So the keys asked for in one turn of
// the main loop are bound together, in a session of their own, and giving a
// key up ends its session (the session's other keys are bound again in a new
// one). A key counts as grabbed from the moment it is asked for; one that the
// desktop then refuses (the person said no, fewer keys were bound, the
// desktop ended the session) stops being grabbed and is reported to the
// refusal handler.
//
// Everything, presses and refusals included, happens on the thread that
// runs the default GLib main context (the shell's main thread).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shortcuts/hot_keys.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorvane_lib::shortcuts {

class PortalHotKeys final : public HotKeys {
 public:
  // The keys the desktop refused after they were grabbed, and why.
  using Refused = std::function<void(std::vector<std::string> accelerators, std::string why)>;

  // How long the portal is given to say whether it offers global
  // shortcuts: it may have to be started for the question.
  static constexpr int PROBE_TIMEOUT_MS = 3000;

  // On the session bus given, when its portal offers global shortcuts;
  // otherwise why not. on_bound hears of each bind the desktop answered with
  // every key asked for bound.
  static std::expected<std::unique_ptr<PortalHotKeys>, std::string> open(GDBusConnection* bus, Refused on_refused,
                                                                          std::function<void()> on_bound = {});
  ~PortalHotKeys() override;
  PortalHotKeys(const PortalHotKeys&) = delete;
  PortalHotKeys& operator=(const PortalHotKeys&) = delete;

  // A press comes with the activation token the desktop handed over with
  // it, where it gave one.
  std::expected<void, std::string> grab(std::string_view accelerator, OnPress on_press) override;
  std::expected<void, std::string> ungrab(std::string_view accelerator) override;
  bool grabbed(std::string_view accelerator) const override;

  // The key as freedesktop.org's shortcut triggers write it ("CTRL+ALT+s");
  // none for a text that is no key.
  static std::expected<std::string, std::string> trigger(std::string_view accelerator);

  struct Impl;

 private:
  explicit PortalHotKeys(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shortcuts
