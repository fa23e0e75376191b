// Keys pressed on KWin's seat as a person's, through its fake input
// protocol (which KWin lets a client use when its permission checks are
// off): `fake_keys text TEXT` types the text (lower-case letters, digits,
// space, '.', ',', '-' and '/'), `fake_keys chord ctrl+alt+b` holds the
// modifiers for the key. Exits 0 once KWin has had every key.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-input-client-protocol.h"

namespace {

std::optional<unsigned> code_of(std::string_view name) {
  static const std::map<std::string_view, unsigned> NAMED{
      {"ctrl", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT}, {"shift", KEY_LEFTSHIFT}, {"super", KEY_LEFTMETA},
      {"space", KEY_SPACE},   {"return", KEY_ENTER}, {"escape", KEY_ESC}};
  if (const auto found = NAMED.find(name); found != NAMED.end()) return found->second;
  if (name.size() != 1) return std::nullopt;
  // The letters as the US layout places them.
  static constexpr unsigned LETTERS[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                         KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                         KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  static constexpr unsigned DIGITS[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
  const char c = name[0];
  if (c >= 'a' && c <= 'z') return LETTERS[c - 'a'];
  if (c >= '0' && c <= '9') return DIGITS[c - '0'];
  switch (c) {
    case ' ': return KEY_SPACE;
    case '.': return KEY_DOT;
    case ',': return KEY_COMMA;
    case '-': return KEY_MINUS;
    case '/': return KEY_SLASH;
    default: return std::nullopt;
  }
}

struct Globals {
  org_kde_kwin_fake_input* input = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    static_cast<Globals*>(data)->input =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY{global, global_remove};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "chord") != 0)) {
    std::fprintf(stderr, "usage: fake_keys text TEXT | fake_keys chord MOD+MOD+KEY\n");
    return 2;
  }
  // Each press and its release, in order.
  std::vector<std::pair<unsigned, bool>> keys;
  const std::string_view what = argv[2];
  if (std::strcmp(argv[1], "text") == 0) {
    for (const char c : what) {
      const auto code = code_of(std::string_view(&c, 1));
      if (!code) {
        std::fprintf(stderr, "fake_keys: no key for '%c'\n", c);
        return 2;
      }
      keys.insert(keys.end(), {{*code, true}, {*code, false}});
    }
  } else {
    std::vector<unsigned> held;
    std::string_view rest = what;
    while (!rest.empty()) {
      const auto plus = rest.find('+');
      const auto code = code_of(rest.substr(0, plus));
      if (!code) {
        std::fprintf(stderr, "fake_keys: no key named '%.*s'\n", static_cast<int>(rest.substr(0, plus).size()),
                     rest.data());
        return 2;
      }
      held.push_back(*code);
      rest.remove_prefix(plus == std::string_view::npos ? rest.size() : plus + 1);
    }
    for (const unsigned code : held) keys.emplace_back(code, true);
    for (auto k = held.rbegin(); k != held.rend(); ++k) keys.emplace_back(*k, false);
  }

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "fake_keys: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY, &globals);
  wl_display_roundtrip(display);
  if (globals.input == nullptr) {
    std::fprintf(stderr, "fake_keys: the compositor offers no fake input (version 4)\n");
    wl_display_disconnect(display);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(globals.input, "fake_keys", "a test types as the person");
  for (const auto& [code, down] : keys) {
    org_kde_kwin_fake_input_keyboard_key(globals.input, code,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // One round trip a key: the compositor takes them one at a time, as
    // a keyboard gives them.
    if (wl_display_roundtrip(display) < 0) break;
  }
  const int failed = wl_display_get_error(display);
  org_kde_kwin_fake_input_destroy(globals.input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return failed == 0 ? 0 : 1;
}
