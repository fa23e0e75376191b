#include "apps/desktop/app/shortcuts/x_hot_keys.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/shortcuts/testing/keys_shell.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/command_context.h"
#include "apps/desktop/app/testing/main_loop.h"
#include "tracker-core/testing/child.h"
#include "tracker-macos/system/linux/testing/nested_x.h"
#include "tracker-macos/system/linux/testing/x_session.h"
#include "tracker-macos/system/linux/x11.h"

namespace quorvane_lib::shortcuts {
namespace {

using quorvane_lib::testing::spin_until;
using tracker_core::testing::installed;
using tracker_core::testing::run;
using tracker_macos::linux_system::testing::NestedX;
using tracker_macos::linux_system::testing::XSession;
namespace x11 = tracker_macos::linux_system::x11;

// The server's keyboard map as another program reads it: each key code's
// symbols, the lowest code first.
struct KeyMap {
  xcb_keycode_t min = 0;
  std::vector<std::vector<xcb_keysym_t>> rows;
};

KeyMap key_map(xcb_connection_t* conn) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const x11::Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr));
  KeyMap out{setup->min_keycode, {}};
  if (!map || map->keysyms_per_keycode == 0) return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  for (int key = 0; key < count; ++key) {
    const xcb_keysym_t* row = syms + key * map->keysyms_per_keycode;
    out.rows.emplace_back(row, row + map->keysyms_per_keycode);
  }
  return out;
}

// The key that gives the symbol unshifted, as another program finds it.
xcb_keycode_t key_code_of(xcb_connection_t* conn, xcb_keysym_t sym) {
  const KeyMap map = key_map(conn);
  for (std::size_t key = 0; key < map.rows.size(); ++key) {
    if (map.rows[key].front() == sym) return static_cast<xcb_keycode_t>(map.min + key);
  }
  return 0;
}

// A key code that gives no symbol, above the lowest (which some programs
// take for "none"); 0 when every key gives one.
xcb_keycode_t spare_key_code(xcb_connection_t* conn) {
  const KeyMap map = key_map(conn);
  for (std::size_t key = map.rows.size(); key-- > 1;) {
    if (std::ranges::all_of(map.rows[key], [](xcb_keysym_t s) { return s == 0; })) {
      return static_cast<xcb_keycode_t>(map.min + key);
    }
  }
  return 0;
}

// The server's time now, as a client reads it: that of a property change
// on a window of its own.
xcb_timestamp_t server_time(xcb_connection_t* conn) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  const xcb_window_t window = xcb_generate_id(conn);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "t");
  xcb_flush(conn);
  xcb_timestamp_t time = 0;
  while (time == 0) {
    const x11::Reply<xcb_generic_event_t> event(xcb_wait_for_event(conn));
    if (!event) break;
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    }
  }
  xcb_destroy_window(conn, window);
  xcb_flush(conn);
  return time;
}

struct XHotKeysTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    if (!XSession::available() || !installed("xdotool")) GTEST_SKIP() << "Xvfb, openbox or xdotool is missing";
    session_ = std::make_unique<XSession>();
    ASSERT_TRUE(session_->ready());
    auto keys = XHotKeys::open(session_->display().c_str());
    ASSERT_TRUE(keys) << keys.error();
    keys_ = std::move(*keys);
    shell_ = std::make_unique<testing::KeysShell>(*keys_);
    load();
  }
  void TearDown() override {
    shell_.reset();
    keys_.reset();
    session_.reset();
  }
  std::unique_ptr<XSession> session_;
  std::unique_ptr<XHotKeys> keys_;
  std::unique_ptr<testing::KeysShell> shell_;
  // What the commands and the keys reach; the keys outlive each command.
  quorvane_lib::testing::CommandReach reach_;
};

TEST_F(XHotKeysTest, TheWindowKeyTogglesAlsoWithNumLockOn) {
  ASSERT_TRUE(apply(*shell_, reach_.note, app_, Switch::On));
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
  ASSERT_TRUE(spin_until([&] { return shell_->shown == 1; }));

  shell_->visible = true;
  ASSERT_EQ(run({"xdotool", "key", "Num_Lock"}), 0);
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
  EXPECT_TRUE(spin_until([&] { return shell_->hidden == 1; }));

  ASSERT_TRUE(apply(*shell_, reach_.note, app_, Switch::Off));
  EXPECT_FALSE(keys_->grabbed("Ctrl+Alt+W"));
}

TEST_F(XHotKeysTest, AKeyAnotherClientHoldsSwitchesTheKeysOff) {
  xcb_connection_t* other = x11::connect(session_->display());
  ASSERT_NE(other, nullptr);
  const xcb_keycode_t s_key = key_code_of(other, 's');
  ASSERT_NE(s_key, 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const x11::Reply<xcb_generic_error_t> taken(xcb_request_check(
      other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, s_key, XCB_GRAB_MODE_ASYNC,
                                  XCB_GRAB_MODE_ASYNC)));
  ASSERT_FALSE(taken);

  std::string answer;
  ASSERT_TRUE(commands::handle(reach_.context(*shell_, app_), "set_shortcuts", R"({"on":true})",
                               [&](std::string a) { answer = a; }));
  EXPECT_EQ(answer, R"({"error":{"message":"Another app already uses Ctrl+Alt+S.","code":null}})");
  for (auto key : {"Ctrl+Alt+S", "Ctrl+Alt+B", "Ctrl+Alt+M", "Ctrl+Alt+W"}) EXPECT_FALSE(keys_->grabbed(key)) << key;
  EXPECT_FALSE(app().plans.shortcuts.load());
  xcb_disconnect(other);
}

// A virtual keyboard brings its own mapping, with the letters on other key
// codes or not at all: the grab moves with the key's symbol and lets the
// old code go, a key that is gone is grabbed again when it is back (also
// one asked for while it was gone), and a mapping sent again unchanged
// keeps the grab.
TEST_F(XHotKeysTest, TheGrabFollowsTheKeyWhenTheKeyboardChanges) {
  int presses = 0;
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [&](const UserAct&) { ++presses; }));
  xcb_connection_t* other = x11::connect(session_->display());
  ASSERT_NE(other, nullptr);
  const xcb_keycode_t home = key_code_of(other, 'w'), spare = spare_key_code(other);
  ASSERT_NE(home, 0);
  ASSERT_NE(spare, 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // Whether the keys hold Ctrl+Alt on the code: another client may not take it.
  const auto held = [&](xcb_keycode_t code) {
    constexpr auto MODS = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    const x11::Reply<xcb_generic_error_t> refused(xcb_request_check(
        other, xcb_grab_key_checked(other, 0, root, MODS, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    if (!refused) xcb_request_check(other, xcb_ungrab_key_checked(other, code, root, MODS));
    return static_cast<bool>(refused);
  };
  const std::string at_home = "keycode " + std::to_string(home), at_spare = "keycode " + std::to_string(spare);
  struct Change {
    const char* what;
    std::vector<std::string> xmodmap;
    xcb_keycode_t now, before;
  };
  const Change changes[] = {
      {"the same mapping again", {at_home + " = w W"}, home, spare},
      {"w moved to a key of its own", {at_home + " = NoSymbol", at_spare + " = w W"}, spare, home},
      {"w gone", {at_spare + " = NoSymbol"}, 0, spare},
      {"w back where it was", {at_home + " = w W"}, home, spare},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::vector<std::string> args{"xmodmap"};
    for (const std::string& e : change.xmodmap) args.insert(args.end(), {"-e", e});
    ASSERT_EQ(run(args), 0);
    if (change.now == 0) {
      ASSERT_TRUE(spin_until([&] { return !held(change.before); }));
      ASSERT_TRUE(keys_->ungrab("Ctrl+Alt+W"));
      ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [&](const UserAct&) { ++presses; }));
      EXPECT_TRUE(keys_->grabbed("Ctrl+Alt+W"));
      continue;
    }
    ASSERT_TRUE(spin_until([&] { return held(change.now); }));
    EXPECT_FALSE(held(change.before));
    const int before = presses;
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
    EXPECT_TRUE(spin_until([&] { return presses == before + 1; }));
  }
  xcb_disconnect(other);
}

// A virtual keyboard's mapping reaches the server just before its first
// key: that press comes on a code another chord's key had, and is read as
// the key the new mapping puts there. (The test runs no main loop while the
// mapping changes and the key is typed, so both wait for one dispatch.)
TEST_F(XHotKeysTest, APressRightAfterTheKeyboardChangedIsReadWithTheNewKeys) {
  int w_presses = 0, b_presses = 0;
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [&](const UserAct&) { ++w_presses; }));
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+B", [&](const UserAct&) { ++b_presses; }));
  xcb_connection_t* other = x11::connect(session_->display());
  ASSERT_NE(other, nullptr);
  const xcb_keycode_t w = key_code_of(other, 'w'), b = key_code_of(other, 'b');
  xcb_disconnect(other);
  ASSERT_NE(w, 0);
  ASSERT_NE(b, 0);
  ASSERT_EQ(run({"xmodmap", "-e", "keycode " + std::to_string(w) + " = b B", "-e",
                 "keycode " + std::to_string(b) + " = w W"}),
            0);
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+b"}), 0);
  EXPECT_TRUE(spin_until([&] { return b_presses == 1; }));
  EXPECT_EQ(w_presses, 0);
}

// A chord held down is one press: the server repeats a held key as a
// release and a press, and a repeat would take the chord's action again (a
// break taken would end at once). A desktop that is slow to pass the key's
// release on holds it as long.
TEST_F(XHotKeysTest, AChordHeldDownIsOnePressAndTheNextIsAnother) {
  int presses = 0;
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+B", [&](const UserAct&) { ++presses; }));
  // The server repeats a key held for 100 ms, 50 times a second.
  ASSERT_EQ(run({"xset", "r", "rate", "100", "50"}), 0);
  ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt+b"}), 0);
  ASSERT_TRUE(spin_until([&] { return presses == 1; }));
  // Held for a second, as a person's hand or a busy desktop holds it.
  const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  spin_until([&] { return std::chrono::steady_clock::now() >= held_until; });
  ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt+b"}), 0);
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+b"}), 0);
  EXPECT_TRUE(spin_until([&] { return presses >= 2; }));
  quorvane_lib::testing::drain();
  EXPECT_EQ(presses, 2);
}

// The keys of an X server whose keyboard is another's (a nested server, as
// a remote desktop's is): the outer server repeats a key held down, and
// each repeat comes in as the key let up and pressed again.
struct NestedXHotKeysTest : ::testing::Test {
  void SetUp() override {
    if (!XSession::available() || !NestedX::available() || !installed("xdotool") || !installed("xset")) {
      GTEST_SKIP() << "Xvfb, openbox, Xephyr, xdotool or xset is missing";
    }
    outer_.emplace();
    ASSERT_TRUE(outer_->ready());
    nested_.emplace();
    ASSERT_TRUE(nested_->ready());
    auto keys = XHotKeys::open(nested_->display().c_str());
    ASSERT_TRUE(keys) << keys.error();
    keys_ = std::move(*keys);
    ASSERT_TRUE(keys_->grab("Ctrl+Alt+B", [this](const UserAct&) { ++b_presses_; }));
    ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [this](const UserAct&) { ++w_presses_; }));
    // The outer server repeats a key held for 100 ms, 50 times a second.
    ASSERT_EQ(run({"xset", "r", "rate", "100", "50"}), 0);
  }
  void TearDown() override {
    keys_.reset();
    nested_.reset();
    outer_.reset();
  }
  // Types Ctrl+Alt+W and waits for it: what was typed before has been
  // dispatched by then, since one connection brings it all in order.
  void type_past() {
    const int before = w_presses_;
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
    ASSERT_TRUE(spin_until([&] { return w_presses_ == before + 1; }));
  }
  std::optional<XSession> outer_;
  std::optional<NestedX> nested_;
  std::unique_ptr<XHotKeys> keys_;
  int b_presses_ = 0;
  int w_presses_ = 0;
};

// A key's presses as the server takes them, repeats too, counted from raw
// events on a connection of the test's own, which no grab keeps them from.
class RawPresses {
 public:
  explicit RawPresses(const std::string& display) : conn_(x11::connect(display)) {
    if (conn_ == nullptr || !x11::has_extension(conn_, xcb_input_id)) return;
    const x11::Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr));
    if (!version) return;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } presses{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const x11::Reply<xcb_generic_error_t> refused(
        xcb_request_check(conn_, xcb_input_xi_select_events_checked(conn_, root, 1, &presses.head)));
    ready_ = !refused;
  }
  ~RawPresses() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  RawPresses(const RawPresses&) = delete;
  RawPresses& operator=(const RawPresses&) = delete;

  bool ready() const { return ready_; }
  // The presses of the key so far; a round trip first, so that every press
  // the server took before has come.
  int of(xcb_keycode_t key) {
    const x11::Reply<xcb_get_input_focus_reply_t> round_trip(
        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    while (const x11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn_)}) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if ((event->response_type & 0x7f) != XCB_GE_GENERIC || generic->event_type != XCB_INPUT_RAW_KEY_PRESS) continue;
      const auto* press = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event.get());
      if (press->detail == key) ++count_;
    }
    return count_;
  }

 private:
  xcb_connection_t* conn_;
  bool ready_ = false;
  int count_ = 0;
};

TEST_F(NestedXHotKeysTest, AChordHeldDownIsOnePress) {
  RawPresses server(nested_->display());
  ASSERT_TRUE(server.ready());
  xcb_connection_t* other = x11::connect(nested_->display());
  ASSERT_NE(other, nullptr);
  const xcb_keycode_t b = key_code_of(other, 'b');
  xcb_disconnect(other);
  ASSERT_NE(b, 0);

  ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt+b"}), 0);
  ASSERT_TRUE(spin_until([&] { return b_presses_ == 1; }));
  // Held for two seconds, as a person's hand holds it.
  const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  spin_until([&] { return std::chrono::steady_clock::now() >= held_until; });
  ASSERT_EQ(run({"xdotool", "keyup", "b", "keyup", "alt+ctrl"}), 0);
  type_past();
  EXPECT_EQ(b_presses_, 1);
  EXPECT_GT(server.of(b), 10) << "the key held down did not repeat";
}

// A chord pressed again is another press, however it is let go between.
TEST_F(NestedXHotKeysTest, AChordPressedTwiceIsTwoPresses) {
  struct Way {
    const char* what;
    std::vector<std::string> xdotool;
  };
  const Way ways[] = {
      {"let go at once, the modifiers first", {"key", "--delay", "0", "ctrl+alt+b", "ctrl+alt+b"}},
      {"let go at once, the key first",
       {"keydown", "ctrl+alt+b", "keyup", "b", "keyup", "alt+ctrl", "keydown", "ctrl+alt+b", "keyup", "b", "keyup",
        "alt+ctrl"}},
      // Up for a second, four times what counts as let up: no busy machine
      // stamps its release and press that close.
      {"the key let up a second, the modifiers held",
       {"keydown", "ctrl+alt+b", "keyup", "b", "sleep", "1", "keydown", "b", "keyup", "b", "keyup", "alt+ctrl"}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    b_presses_ = 0;
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), way.xdotool.begin(), way.xdotool.end());
    ASSERT_EQ(run(args), 0);
    EXPECT_TRUE(spin_until([&] { return b_presses_ >= 2; }));
    type_past();
    EXPECT_EQ(b_presses_, 2);
  }
}

// A window manager that keeps the keyboard from windows that come unasked
// gives it to the window a press shows when told the press's time. (The
// server's clock as a client reads it may lag behind its input's while
// input comes, so only what was read before a press bounds its time.)
TEST_F(XHotKeysTest, EachPressBringsTheServersTimeOfIt) {
  std::vector<UserAct> presses;
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [&](const UserAct& press) { presses.push_back(press); }));
  xcb_connection_t* clock = x11::connect(session_->display());
  ASSERT_NE(clock, nullptr);
  std::vector<xcb_timestamp_t> before;
  for (std::size_t i = 0; i < 2; ++i) {
    before.push_back(server_time(clock));
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
    ASSERT_TRUE(spin_until([&] { return presses.size() == i + 1; }));
  }
  xcb_disconnect(clock);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_NE(before[i], 0u);
    EXPECT_GE(presses[i].x_time, before[i]) << "press " << i;
    EXPECT_EQ(presses[i].activation_token, "") << "press " << i;
  }
  EXPECT_GT(presses[1].x_time, presses[0].x_time);
}

TEST_F(XHotKeysTest, TextsThatNameNoKeyAreRefused) {
  EXPECT_FALSE(keys_->grab("Ctrl+Alt+NoSuchKey", [](const UserAct&) {}));
  EXPECT_FALSE(keys_->grab("Hyper+W", [](const UserAct&) {}));
}

TEST_F(XHotKeysTest, AServerThatGoesAwayEndsTheWatchNotTheProcess) {
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [](const UserAct&) {}));
  shell_.reset();
  session_.reset();
  EXPECT_FALSE(keys_->dispatch());
  EXPECT_FALSE(keys_->grab("Ctrl+Alt+B", [](const UserAct&) {}));
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
