#include "apps/desktop/app/shortcuts/x_hot_keys.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/shortcuts/testing/keys_shell.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/main_loop.h"
#include "tracker-core/testing/child.h"
#include "tracker-macos/system/linux/testing/x_session.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvane_lib::shortcuts {
namespace {

using quorvane_lib::testing::spin_until;
using tracker_core::testing::installed;
using tracker_core::testing::run;
using tracker_macos::linux_system::testing::XSession;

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
};

TEST_F(XHotKeysTest, TheWindowKeyTogglesAlsoWithNumLockOn) {
  ASSERT_TRUE(apply(*shell_, app_, Switch::On));
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
  ASSERT_TRUE(spin_until([&] { return shell_->shown == 1; }));

  shell_->visible = true;
  ASSERT_EQ(run({"xdotool", "key", "Num_Lock"}), 0);
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+w"}), 0);
  EXPECT_TRUE(spin_until([&] { return shell_->hidden == 1; }));

  ASSERT_TRUE(apply(*shell_, app_, Switch::Off));
  EXPECT_FALSE(keys_->grabbed("Ctrl+Alt+W"));
}

TEST_F(XHotKeysTest, AKeyAnotherClientHoldsSwitchesTheKeysOff) {
  Display* other = XOpenDisplay(session_->display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  std::string answer;
  commands::Context context{*shell_, app_, {}, {}, nullptr};
  ASSERT_TRUE(commands::handle(context, "set_shortcuts", R"({"on":true})", [&](std::string a) { answer = a; }));
  EXPECT_EQ(answer, R"({"error":{"message":"Another app already uses Ctrl+Alt+S.","code":null}})");
  for (auto key : {"Ctrl+Alt+S", "Ctrl+Alt+B", "Ctrl+Alt+M", "Ctrl+Alt+W"}) EXPECT_FALSE(keys_->grabbed(key)) << key;
  EXPECT_FALSE(app().plans.shortcuts.load());
  XCloseDisplay(other);
}

TEST_F(XHotKeysTest, TextsThatNameNoKeyAreRefused) {
  EXPECT_FALSE(keys_->grab("Ctrl+Alt+NoSuchKey", [] {}));
  EXPECT_FALSE(keys_->grab("Hyper+W", [] {}));
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
