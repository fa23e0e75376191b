#include "apps/desktop/app/shortcuts/x_hot_keys.h"

#include <glib-unix.h>
#include <glib.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tracker-macos/system/linux/x11.h"

namespace quorvane_lib::shortcuts {

namespace {

namespace x11 = tracker_macos::linux_system::x11;

// The modifiers an accelerator may name; the lock keys' bits are found on
// the keyboard at hand.
constexpr unsigned RELEVANT = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
// What the server answers a grab that another client already holds.
constexpr std::uint8_t ACCESS_ERROR = 10;

struct Combo {
  unsigned modifiers = 0;
  xcb_keycode_t code = 0;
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
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  guint watch = 0;
  unsigned lock_masks[3] = {XCB_MOD_MASK_LOCK, 0, 0};  // Caps, Num, Scroll
  // The keyboard as it was at the start: the symbols of each key code from
  // `first_code` on, `per_code` of them per key.
  xcb_keycode_t first_code = 0;
  std::uint8_t per_code = 0;
  std::vector<xcb_keysym_t> symbols;
  std::map<Combo, std::function<void()>> keys;

  ~Impl() {
    if (watch != 0) g_source_remove(watch);
    if (conn) xcb_disconnect(conn);
  }

  void read_keyboard() {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    first_code = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto cookie = xcb_get_keyboard_mapping(conn, first_code, count);
    const x11::Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(conn, cookie, nullptr));
    if (!reply) return;
    per_code = reply->keysyms_per_keycode;
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply.get());
    symbols.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  }

  // The first key that gives the symbol, looking at every key's first
  // symbol before any key's second; 0 when none does.
  xcb_keycode_t code_of(xcb_keysym_t sym) const {
    if (per_code == 0) return 0;
    const std::size_t keys_count = symbols.size() / per_code;
    for (std::size_t column = 0; column < per_code; ++column) {
      for (std::size_t key = 0; key < keys_count; ++key) {
        if (symbols[key * per_code + column] == sym) return static_cast<xcb_keycode_t>(first_code + key);
      }
    }
    return 0;
  }

  // The modifier bit a lock key sits on, or 0.
  unsigned mask_of(xcb_keysym_t lock) const {
    const xcb_keycode_t code = code_of(lock);
    if (code == 0) return 0;
    const x11::Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!map) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per_mod = map->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < per_mod; ++k) {
        if (codes[mod * per_mod + k] == code) return 1u << mod;
      }
    }
    return 0;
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
        const xkb_keysym_t sym = xkb_keysym_from_name(part.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (sym == XKB_KEY_NoSymbol) return std::unexpected("\"" + std::string(accelerator) + "\" names no key");
        combo.code = code_of(sym);
        if (combo.code == 0) return std::unexpected("this keyboard has no key for \"" + std::string(accelerator) + "\"");
        return combo;
      }
      if (part == "ctrl" || part == "control") {
        combo.modifiers |= XCB_MOD_MASK_CONTROL;
      } else if (part == "alt" || part == "option") {
        combo.modifiers |= XCB_MOD_MASK_1;
      } else if (part == "shift") {
        combo.modifiers |= XCB_MOD_MASK_SHIFT;
      } else if (part == "super") {
        combo.modifiers |= XCB_MOD_MASK_4;
      } else {
        return std::unexpected("\"" + part + "\" is no modifier");
      }
      rest.remove_prefix(plus + 1);
    }
  }

  void ungrab_all(const Combo& combo) {
    for (unsigned locks : lock_combinations()) {
      xcb_ungrab_key(conn, combo.code, root, static_cast<std::uint16_t>(combo.modifiers | locks));
    }
  }
};

XHotKeys::XHotKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XHotKeys::~XHotKeys() = default;

std::expected<std::unique_ptr<XHotKeys>, std::string> XHotKeys::open(const char* display_name) {
  auto impl = std::make_unique<Impl>();
  const char* name = display_name != nullptr ? display_name : g_getenv("DISPLAY");
  impl->conn = x11::connect(name != nullptr ? name : "");
  if (!impl->conn) return std::unexpected(std::string("Couldn't connect to the X display"));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(impl->conn)).data;
  if (screen == nullptr) return std::unexpected(std::string("Couldn't connect to the X display"));
  impl->root = screen->root;
  impl->read_keyboard();
  impl->lock_masks[1] = impl->mask_of(XKB_KEY_Num_Lock);
  impl->lock_masks[2] = impl->mask_of(XKB_KEY_Scroll_Lock);
  std::unique_ptr<XHotKeys> keys(new XHotKeys(std::move(impl)));
  keys->impl_->watch = g_unix_fd_add(
      xcb_get_file_descriptor(keys->impl_->conn), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        return static_cast<XHotKeys*>(self)->dispatch() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      keys.get());
  return keys;
}

std::expected<void, std::string> XHotKeys::grab(std::string_view accelerator, std::function<void()> on_press) {
  auto combo = impl_->parse(accelerator);
  if (!combo) return std::unexpected(combo.error());
  xcb_connection_t* conn = impl_->conn;
  // Every grab is sent before any answer is awaited: one round trip.
  std::vector<xcb_void_cookie_t> cookies;
  for (unsigned locks : impl_->lock_combinations()) {
    cookies.push_back(xcb_grab_key_checked(conn, 0, impl_->root, static_cast<std::uint16_t>(combo->modifiers | locks),
                                           combo->code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::uint8_t error = 0;
  for (const auto& cookie : cookies) {
    const x11::Reply<xcb_generic_error_t> answer(xcb_request_check(conn, cookie));
    if (answer && error == 0) error = answer->error_code;
  }
  if (error == 0 && xcb_connection_has_error(conn) != 0) return std::unexpected(std::string("the X display went away"));
  if (error != 0) {
    // Drop whatever part was granted: a half-taken key helps nobody.
    impl_->ungrab_all(*combo);
    xcb_flush(conn);
  }
  if (error == ACCESS_ERROR) return std::unexpected(std::string(KEY_TAKEN));
  if (error != 0) return std::unexpected("the X server refused the key (error " + std::to_string(error) + ")");
  impl_->keys[*combo] = std::move(on_press);
  return {};
}

std::expected<void, std::string> XHotKeys::ungrab(std::string_view accelerator) {
  auto combo = impl_->parse(accelerator);
  if (!combo) return std::unexpected(combo.error());
  impl_->ungrab_all(*combo);
  xcb_flush(impl_->conn);
  impl_->keys.erase(*combo);
  return {};
}

bool XHotKeys::grabbed(std::string_view accelerator) const {
  auto combo = impl_->parse(accelerator);
  return combo && impl_->keys.contains(*combo);
}

bool XHotKeys::dispatch() {
  while (true) {
    const x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(impl_->conn));
    if (!event) break;
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
    const Combo combo{press->state & RELEVANT & ~impl_->all_locks(), press->detail};
    auto it = impl_->keys.find(combo);
    if (it == impl_->keys.end()) continue;
    // The handler may grab or ungrab keys: call a copy.
    auto on_press = it->second;
    on_press();
  }
  // A connection the server closed has nothing more to say; its watch goes.
  return xcb_connection_has_error(impl_->conn) == 0;
}

}  // namespace quorvane_lib::shortcuts
