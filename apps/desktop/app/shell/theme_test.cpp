#include "apps/desktop/app/shell/theme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "apps/desktop/app/shell/testing/gtk_test_desktop.h"

namespace quorvane_lib::shell {
namespace {

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

// The toolkit loads its theme anew on each notice of the setting.
TEST(ThemeTest, OnlyAChangeReachesTheToolkit) {
  if (testing::gtk_desktop() == nullptr) GTEST_SKIP() << "no X screen or session bus here";
  struct Case {
    bool from;
    bool asked;
    int notices;
  };
  for (const Case c : {Case{false, false, 0}, Case{false, true, 1}, Case{true, true, 0}, Case{true, false, 1}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.asked));
    prefer_dark_theme(c.from);
    ASSERT_EQ(prefers_dark(), c.from);
    int notices = 0;
    const gulong handler = g_signal_connect_swapped(gtk_settings_get_default(),
                                                    "notify::gtk-application-prefer-dark-theme",
                                                    G_CALLBACK(+[](int* n) { ++*n; }), &notices);
    prefer_dark_theme(c.asked);
    g_signal_handler_disconnect(gtk_settings_get_default(), handler);
    EXPECT_EQ(prefers_dark(), c.asked);
    EXPECT_EQ(notices, c.notices);
  }
  prefer_dark_theme(false);
}

}  // namespace
}  // namespace quorvane_lib::shell
