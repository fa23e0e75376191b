#include "apps/desktop/app/shortcuts/x_hot_keys.h"

#include <glib-unix.h>
#include <glib.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "apps/desktop/app/shortcuts/key_hold.h"
#include "tracker-macos/system/linux/x11.h"

namespace quorvane_lib::shortcuts {

namespace {

namespace x11 = tracker_macos::linux_system::x11;

// The modifiers an accelerator may name; the lock keys' bits are found on
// the keyboard at hand.
constexpr unsigned RELEVANT = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
// What the server answers a grab that another client already holds.
constexpr std::uint8_t ACCESS_ERROR = 10;

// An accelerator as the person names it: modifiers and a key's symbol. The
// key code that gives the symbol is looked up in the keyboard at hand.
struct Chord {
  unsigned modifiers = 0;
  xcb_keysym_t sym = 0;
  friend auto operator<=>(const Chord&, const Chord&) = default;
};

// A chord held, the key code it is grabbed on (0: the keyboard has no key
// for it now) and what a press does.
struct Held {
  xcb_keycode_t code = 0;
  OnPress on_press;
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
  // The keyboard as it is now: the symbols of each key code from
  // `first_code` on, `per_code` of them per key. Read again whenever the
  // server says the mapping changed (a virtual keyboard brings its own).
  xcb_keycode_t first_code = 0;
  std::uint8_t per_code = 0;
  std::vector<xcb_keysym_t> symbols;
  std::map<Chord, Held> keys;
  // The modifiers each key code sets, from the server's modifier map.
  std::array<std::uint16_t, 256> sets{};
  // Which presses are new and which the key still held.
  KeyHold hold;
  // XInput's major opcode once key releases are watched anywhere; 0 when
  // the server can't tell them.
  std::uint8_t xi_opcode = 0;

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
    per_code = 0;
    symbols.clear();
    if (!reply) return;
    per_code = reply->keysyms_per_keycode;
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply.get());
    symbols.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  }

  void read_modifiers() {
    const x11::Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    lock_masks[1] = map ? mask_of(XKB_KEY_Num_Lock, *map) : 0;
    lock_masks[2] = map ? mask_of(XKB_KEY_Scroll_Lock, *map) : 0;
    sets.fill(0);
    if (!map) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per_mod = map->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < per_mod; ++k) sets[codes[mod * per_mod + k]] |= static_cast<std::uint16_t>(1u << mod);
    }
  }

  // Key releases on the whole display, also while another program has the
  // keyboard: a chord's modifiers going up after its key (whose grab ends
  // with its release) tell a new press at once. Raw events reach a client
  // on the root window from XInput 2.2 on; without them a press is new once
  // the chord's key stayed up long enough.
  void watch_releases() {
    if (!x11::has_extension(conn, xcb_input_id)) return;
    const x11::Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) return;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } releases{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    const x11::Reply<xcb_generic_error_t> refused(
        xcb_request_check(conn, xcb_input_xi_select_events_checked(conn, root, 1, &releases.head)));
    if (!refused) xi_opcode = xcb_get_extension_data(conn, &xcb_input_id)->major_opcode;
  }

  void released(xcb_keycode_t code, xcb_timestamp_t time) { hold.release(code, sets[code], time); }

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
  unsigned mask_of(xcb_keysym_t lock, const xcb_get_modifier_mapping_reply_t& map) const {
    const xcb_keycode_t code = code_of(lock);
    if (code == 0) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(&map);
    const int per_mod = map.keycodes_per_modifier;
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

  std::expected<Chord, std::string> parse(std::string_view accelerator) const {
    Chord combo;
    std::string_view rest = accelerator;
    while (true) {
      const auto plus = rest.find('+');
      const std::string part = lower_ascii(rest.substr(0, plus));
      if (plus == std::string_view::npos) {
        const xkb_keysym_t sym = xkb_keysym_from_name(part.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (sym == XKB_KEY_NoSymbol) return std::unexpected("\"" + std::string(accelerator) + "\" names no key");
        combo.sym = sym;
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

  // Grabs the key with the modifiers under every combination of the locks;
  // the server's error code when any was refused (none of them is then
  // kept), 0 when all were granted. Every grab is sent before any answer is
  // awaited: one round trip.
  std::uint8_t grab_all(xcb_keycode_t code, unsigned modifiers) {
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned locks : lock_combinations()) {
      cookies.push_back(xcb_grab_key_checked(conn, 0, root, static_cast<std::uint16_t>(modifiers | locks), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::uint8_t error = 0;
    for (const auto& cookie : cookies) {
      const x11::Reply<xcb_generic_error_t> answer(xcb_request_check(conn, cookie));
      if (answer && error == 0) error = answer->error_code;
    }
    // Drop whatever part was granted: a half-taken key helps nobody.
    if (error != 0) ungrab_all(code, modifiers);
    return error;
  }

  void ungrab_all(xcb_keycode_t code, unsigned modifiers) {
    if (code == 0) return;
    for (unsigned locks : lock_combinations()) {
      xcb_ungrab_key(conn, code, root, static_cast<std::uint16_t>(modifiers | locks));
    }
    xcb_flush(conn);
  }

  // The keyboard changed: each held chord moves to the key that gives its
  // symbol now. A chord whose key and locks stayed is left alone, so a
  // keyboard that is sent again unchanged (as each virtual keyboard is)
  // costs two reads and no press is missed between an ungrab and a grab.
  void follow_keyboard() {
    const auto old_locks = std::to_array(lock_masks);
    std::vector<std::pair<xcb_keycode_t, unsigned>> old_grabs;
    for (auto& [chord, held] : keys) old_grabs.emplace_back(held.code, chord.modifiers);
    read_keyboard();
    read_modifiers();
    const bool locks_moved = std::to_array(lock_masks) != old_locks;
    std::vector<xcb_keycode_t> codes;
    for (const auto& [chord, held] : keys) codes.push_back(code_of(chord.sym));
    // Old grabs go first, under the old locks, so a chord whose key now
    // sits where another's was doesn't lose the grab it just took.
    const auto new_locks = std::to_array(lock_masks);
    std::ranges::copy(old_locks, lock_masks);
    std::size_t i = 0;
    for (const auto& held : keys) {
      if (locks_moved || codes[i] != held.second.code) ungrab_all(old_grabs[i].first, old_grabs[i].second);
      ++i;
    }
    std::ranges::copy(new_locks, lock_masks);
    i = 0;
    for (auto& [chord, held] : keys) {
      const xcb_keycode_t code = codes[i++];
      if (!locks_moved && code == held.code) continue;
      held.code = code != 0 && grab_all(code, chord.modifiers) == 0 ? code : 0;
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
  impl->read_modifiers();
  impl->watch_releases();
  std::unique_ptr<XHotKeys> keys(new XHotKeys(std::move(impl)));
  keys->impl_->watch = g_unix_fd_add(
      xcb_get_file_descriptor(keys->impl_->conn), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        return static_cast<XHotKeys*>(self)->dispatch() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      keys.get());
  return keys;
}

std::expected<void, std::string> XHotKeys::grab(std::string_view accelerator, OnPress on_press) {
  auto chord = impl_->parse(accelerator);
  if (!chord) return std::unexpected(chord.error());
  const xcb_keycode_t code = impl_->code_of(chord->sym);
  if (auto held = impl_->keys.find(*chord); held != impl_->keys.end() && held->second.code == code) {
    held->second.on_press = std::move(on_press);
    return {};
  }
  // A keyboard without the key (a virtual one brings only the keys it
  // types) holds the chord ungrabbed: the next keyboard may have it.
  const std::uint8_t error = code == 0 ? 0 : impl_->grab_all(code, chord->modifiers);
  if (error == 0 && xcb_connection_has_error(impl_->conn) != 0) {
    return std::unexpected(std::string("the X display went away"));
  }
  if (error == ACCESS_ERROR) return std::unexpected(std::string(KEY_TAKEN));
  if (error != 0) return std::unexpected("the X server refused the key (error " + std::to_string(error) + ")");
  impl_->keys[*chord] = Held{code, std::move(on_press)};
  return {};
}

std::expected<void, std::string> XHotKeys::ungrab(std::string_view accelerator) {
  auto chord = impl_->parse(accelerator);
  if (!chord) return std::unexpected(chord.error());
  if (auto held = impl_->keys.find(*chord); held != impl_->keys.end()) {
    impl_->ungrab_all(held->second.code, chord->modifiers);
    impl_->keys.erase(held);
  }
  return {};
}

bool XHotKeys::grabbed(std::string_view accelerator) const {
  auto chord = impl_->parse(accelerator);
  return chord && impl_->keys.contains(*chord);
}

bool XHotKeys::dispatch() {
  bool mapping_changed = false;
  while (true) {
    const x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(impl_->conn));
    if (!event) {
      // Changes come in bursts (a new keyboard, then its modifiers): one
      // read for all of them. Its round trips may take in events that came
      // meanwhile (a server sends the keyboard just before its first key),
      // which the socket's watch won't announce again: they are read on.
      if (!mapping_changed || xcb_connection_has_error(impl_->conn) != 0) break;
      impl_->follow_keyboard();
      mapping_changed = false;
      continue;
    }
    const auto type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      const auto* change = reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
      if (change->request != XCB_MAPPING_POINTER) mapping_changed = true;
      continue;
    }
    // Releases while a chord's key is down come to its grab; the others
    // as raw events.
    if (type == XCB_KEY_RELEASE) {
      const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
      impl_->released(release->detail, release->time);
      continue;
    }
    if (type == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (impl_->xi_opcode != 0 && generic->extension == impl_->xi_opcode &&
          generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
        const auto* release = reinterpret_cast<const xcb_input_raw_key_release_event_t*>(event.get());
        if (release->detail <= 0xff) impl_->released(static_cast<xcb_keycode_t>(release->detail), release->time);
      }
      continue;
    }
    if (type != XCB_KEY_PRESS) continue;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
    // The server changed the keyboard before this press: its code means
    // the key the new keyboard has there (the grab that caught it may have
    // been another chord's, whose key sat on that code before).
    if (mapping_changed) {
      impl_->follow_keyboard();
      mapping_changed = false;
    }
    const unsigned modifiers = press->state & RELEVANT & ~impl_->all_locks();
    const auto it = std::ranges::find_if(impl_->keys, [&](const auto& held) {
      return held.second.code == press->detail && held.first.modifiers == modifiers;
    });
    if (it == impl_->keys.end()) continue;
    // A chord held down takes its action once (a break taken would end at
    // once with the next repeat).
    if (!impl_->hold.press(press->detail, static_cast<std::uint16_t>(modifiers), press->time)) continue;
    // The handler may grab or ungrab keys: call a copy.
    auto on_press = it->second.on_press;
    on_press(UserAct{.x_time = press->time, .activation_token = {}});
  }
  // A connection the server closed has nothing more to say; its watch goes.
  return xcb_connection_has_error(impl_->conn) == 0;
}

}  // namespace quorvane_lib::shortcuts
