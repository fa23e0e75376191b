#include "apps/desktop/app/shortcuts/hot_keys.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "apps/desktop/app/shortcuts/portal_hot_keys.h"
#include "apps/desktop/app/shortcuts/x_hot_keys.h"
#include "tracker-core/log.h"

namespace quorvane_lib::shortcuts {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::shortcuts";

// The portal's global shortcuts while the desktop binds the keys; X grabs
// from the first time it doesn't. All keys go one way, so that the status
// can say which.
class PortalOrGrabs final : public HotKeys {
 public:
  PortalOrGrabs(std::string display, Refused refused, Moved moved, std::chrono::milliseconds limit)
      : display_(std::move(display)), refused_(std::move(refused)), moved_(std::move(moved)), limit_(limit) {}
  ~PortalOrGrabs() override { cancel_timer(); }
  PortalOrGrabs(const PortalOrGrabs&) = delete;
  PortalOrGrabs& operator=(const PortalOrGrabs&) = delete;

  void take(std::unique_ptr<PortalHotKeys> portal) { portal_ = std::move(portal); }

  // The portal's answers come here; they may drop the portal.
  void on_refused(std::vector<std::string>, std::string why) { fall_back(why); }
  void on_bound() { cancel_timer(); }

  std::expected<void, std::string> grab(std::string_view accelerator, OnPress on_press) override {
    auto it = find(accelerator);
    if (it == wanted_.end()) it = wanted_.insert(wanted_.end(), {std::string(accelerator), {}});
    it->second = on_press;
    std::expected<void, std::string> done = std::unexpected(std::string(NO_GLOBAL_KEYS));
    if (portal_) {
      // Only a key not yet asked for is bound anew, and answered.
      const bool asked = portal_->grabbed(accelerator);
      done = portal_->grab(accelerator, std::move(on_press));
      if (done && !asked && timer_ == 0) start_timer();
    } else if (grabs_) {
      done = grabs_->grab(accelerator, std::move(on_press));
    }
    if (!done) wanted_.erase(find(accelerator));
    return done;
  }

  std::expected<void, std::string> ungrab(std::string_view accelerator) override {
    if (auto it = find(accelerator); it != wanted_.end()) wanted_.erase(it);
    if (portal_) return portal_->ungrab(accelerator);
    if (grabs_) return grabs_->ungrab(accelerator);
    return {};
  }

  bool grabbed(std::string_view accelerator) const override {
    if (portal_) return portal_->grabbed(accelerator);
    return grabs_ && grabs_->grabbed(accelerator);
  }

 private:
  using Wanted = std::vector<std::pair<std::string, OnPress>>;
  Wanted::iterator find(std::string_view key) {
    return std::ranges::find(wanted_, key, [](const auto& entry) { return std::string_view(entry.first); });
  }

  void start_timer() {
    timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(limit_.count(), 1)),
                           [](gpointer self) -> gboolean {
                             auto* me = static_cast<PortalOrGrabs*>(self);
                             me->timer_ = 0;
                             me->fall_back("it gave no answer");
                             return G_SOURCE_REMOVE;
                           },
                           this);
  }
  void cancel_timer() {
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
  }

  // The desktop doesn't hold the keys: every key wanted goes to X grabs.
  void fall_back(const std::string& why) {
    if (!portal_) return;
    cancel_timer();
    // Called from the portal's own answer, which holds what it needs.
    const std::unique_ptr<PortalHotKeys> gone = std::move(portal_);
    auto grabs = XHotKeys::open(display_.empty() ? nullptr : display_.c_str());
    Wanted wanted = std::exchange(wanted_, {});
    std::vector<std::string> lost;
    if (!grabs) {
      tracker_core::log::warn(LOG_TARGET, "No global keys: the desktop didn't bind them (" + why +
                                              ") and there is no X server to grab them on: " + grabs.error());
      for (const auto& [key, on_press] : wanted) lost.push_back(key);
      if (moved_) moved_(HotKeyReach::None, "the desktop didn't bind them (" + why + ") and there is no X server");
      if (refused_ && !lost.empty()) refused_(std::move(lost), why + ", and no X server can take them");
      return;
    }
    grabs_ = std::move(*grabs);
    tracker_core::log::info(LOG_TARGET, "The desktop didn't bind the hot keys (" + why +
                                            "): they are X grabs, which fire only while an X program is in front");
    for (auto& [key, on_press] : wanted) {
      if (grabs_->grab(key, on_press)) {
        wanted_.emplace_back(key, std::move(on_press));
      } else {
        lost.push_back(key);
      }
    }
    if (moved_) moved_(HotKeyReach::XWindowsOnly, "the desktop didn't bind them (" + why + ")");
    if (refused_ && !lost.empty()) refused_(std::move(lost), "another app already uses them");
  }

  std::string display_;
  Refused refused_;
  Moved moved_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<PortalHotKeys> portal_;
  std::unique_ptr<XHotKeys> grabs_;
  Wanted wanted_;
  guint timer_ = 0;
};

}  // namespace

ChosenHotKeys choose(OnWayland wayland, GDBusConnection* bus, const char* display, Refused refused, Moved moved,
                     std::chrono::milliseconds bind_limit) {
  if (wayland == OnWayland::Yes) {
    // Wayland gives no program the keys pressed in another; a desktop that
    // lets programs have some offers them through its portal.
    auto keys = std::make_unique<PortalOrGrabs>(display != nullptr ? display : "", std::move(refused),
                                                std::move(moved), bind_limit);
    PortalOrGrabs* held = keys.get();
    auto portal = PortalHotKeys::open(
        bus, [held](std::vector<std::string> lost, std::string why) { held->on_refused(std::move(lost), std::move(why)); },
        [held] { held->on_bound(); });
    if (portal) {
      tracker_core::log::info(LOG_TARGET, "The hot keys are the desktop's global shortcuts, once it binds them");
      keys->take(std::move(*portal));
      return {HotKeyReach::Desktop, std::move(keys)};
    }
    tracker_core::log::info(LOG_TARGET, "The desktop gives no global shortcuts: " + portal.error());
  }
  auto grabs = XHotKeys::open(display);
  if (!grabs) {
    // Only a Wayland session without XWayland starts the window with no X
    // server to grab keys on.
    tracker_core::log::warn(LOG_TARGET, "No global keys: " + grabs.error());
    return {HotKeyReach::None, nullptr};
  }
  if (wayland == OnWayland::Yes) {
    tracker_core::log::info(LOG_TARGET, "The hot keys are X grabs: they fire only while an X program is in front");
  }
  return {wayland == OnWayland::Yes ? HotKeyReach::XWindowsOnly : HotKeyReach::Everywhere, std::move(*grabs)};
}

}  // namespace quorvane_lib::shortcuts
