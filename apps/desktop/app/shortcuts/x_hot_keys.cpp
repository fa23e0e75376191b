#include "apps/desktop/app/shortcuts/x_hot_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace quorvane_lib::shortcuts {

namespace {

// Xlib reports protocol errors to one process-wide handler; grabs are
// checked one at a time under this lock.
std::mutex ERROR_MUTEX;
std::atomic<int> LAST_ERROR{0};

int remember_error(Display*, XErrorEvent* event) {
  LAST_ERROR.store(event->error_code);
  return 0;
}

struct Combo {
  unsigned modifiers = 0;
  KeyCode code = 0;
  friend bool operator<(const Combo& a, const Combo& b) {
    return a.code != b.code ? a.code < b.code : a.modifiers < b.modifiers;
  }
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

struct XHotKeys::Impl {
  Display* display = nullptr;
  guint watch = 0;
  unsigned lock_masks[3] = {LockMask, 0, 0};  // Caps, Num, Scroll
  std::map<Combo, std::function<void()>> keys;

  ~Impl() {
    if (watch != 0) g_source_remove(watch);
    if (display) XCloseDisplay(display);
  }

  // The modifier bit a lock key sits on, or 0.
  unsigned mask_of(KeySym lock) const {
    const KeyCode code = XKeysymToKeycode(display, lock);
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == code) {
          mask = 1u << mod;
          break;
        }
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  std::vector<unsigned> lock_combinations() const {
    std::vector<unsigned> out;
    for (unsigned bits = 0; bits < 8; ++bits) {
      unsigned mask = 0;
      bool usable = true;
      for (int i = 0; i < 3; ++i) {
        if ((bits & (1u << i)) == 0) continue;
        if (lock_masks[i] == 0) usable = false;
        mask |= lock_masks[i];
      }
      if (usable) out.push_back(mask);
    }
    return out;
  }

  unsigned all_locks() const { return lock_masks[0] | lock_masks[1] | lock_masks[2]; }

  std::expected<Combo, std::string> parse(std::string_view accelerator) const {
    Combo combo;
    std::string_view rest = accelerator;
    while (true) {
      const auto plus = rest.find('+');
      const std::string part = lower_ascii(rest.substr(0, plus));
      if (plus == std::string_view::npos) {
        const KeySym sym = XStringToKeysym(part.c_str());
        if (sym == NoSymbol) return std::unexpected("\"" + std::string(accelerator) + "\" names no key");
        combo.code = XKeysymToKeycode(display, sym);
        if (combo.code == 0) return std::unexpected("this keyboard has no key for \"" + std::string(accelerator) + "\"");
        return combo;
      }
      if (part == "ctrl" || part == "control") {
        combo.modifiers |= ControlMask;
      } else if (part == "alt" || part == "option") {
        combo.modifiers |= Mod1Mask;
      } else if (part == "shift") {
        combo.modifiers |= ShiftMask;
      } else if (part == "super") {
        combo.modifiers |= Mod4Mask;
      } else {
        return std::unexpected("\"" + part + "\" is no modifier");
      }
      rest.remove_prefix(plus + 1);
    }
  }
};

XHotKeys::XHotKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XHotKeys::~XHotKeys() = default;

std::expected<std::unique_ptr<XHotKeys>, std::string> XHotKeys::open(const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name);
  if (!impl->display) return std::unexpected(std::string("Couldn't connect to the X display"));
  impl->lock_masks[1] = impl->mask_of(XK_Num_Lock);
  impl->lock_masks[2] = impl->mask_of(XK_Scroll_Lock);
  std::unique_ptr<XHotKeys> keys(new XHotKeys(std::move(impl)));
  keys->impl_->watch = g_unix_fd_add(
      ConnectionNumber(keys->impl_->display), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<XHotKeys*>(self)->dispatch();
        return G_SOURCE_CONTINUE;
      },
      keys.get());
  return keys;
}

std::expected<void, std::string> XHotKeys::grab(std::string_view accelerator, std::function<void()> on_press) {
  auto combo = impl_->parse(accelerator);
  if (!combo) return std::unexpected(combo.error());
  Display* d = impl_->display;
  const Window root = DefaultRootWindow(d);
  int error = 0;
  {
    std::lock_guard lock(ERROR_MUTEX);
    XSync(d, False);
    LAST_ERROR.store(0);
    auto* previous = XSetErrorHandler(remember_error);
    for (unsigned locks : impl_->lock_combinations()) {
      XGrabKey(d, combo->code, combo->modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    error = LAST_ERROR.load();
    if (error != 0) {
      // Drop whatever part was granted: a half-taken key helps nobody.
      for (unsigned locks : impl_->lock_combinations()) XUngrabKey(d, combo->code, combo->modifiers | locks, root);
      XSync(d, False);
    }
    XSetErrorHandler(previous);
  }
  if (error == BadAccess) return std::unexpected(std::string(KEY_TAKEN));
  if (error != 0) return std::unexpected("the X server refused the key (error " + std::to_string(error) + ")");
  impl_->keys[*combo] = std::move(on_press);
  return {};
}

std::expected<void, std::string> XHotKeys::ungrab(std::string_view accelerator) {
  auto combo = impl_->parse(accelerator);
  if (!combo) return std::unexpected(combo.error());
  Display* d = impl_->display;
  for (unsigned locks : impl_->lock_combinations()) {
    XUngrabKey(d, combo->code, combo->modifiers | locks, DefaultRootWindow(d));
  }
  XFlush(d);
  impl_->keys.erase(*combo);
  return {};
}

bool XHotKeys::grabbed(std::string_view accelerator) const {
  auto combo = impl_->parse(accelerator);
  return combo && impl_->keys.contains(*combo);
}

void XHotKeys::dispatch() {
  Display* d = impl_->display;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != KeyPress) continue;
    const unsigned relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
    const Combo combo{event.xkey.state & relevant & ~impl_->all_locks(), static_cast<KeyCode>(event.xkey.keycode)};
    auto it = impl_->keys.find(combo);
    if (it == impl_->keys.end()) continue;
    // The handler may grab or ungrab keys: call a copy.
    auto on_press = it->second;
    on_press();
  }
}

}  // namespace quorvane_lib::shortcuts
