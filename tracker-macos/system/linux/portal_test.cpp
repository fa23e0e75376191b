// The desktop portal's screenshots against a stand-in for the portal and
// its permission store on the test's own session bus.

#include "tracker-macos/system/linux/portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/desktop_doubles.h"

namespace tracker_macos::linux_system::portal {
namespace {

using testing::PortalDouble;

TEST(PortalGrant, OnlyTheAnswerForProgramsOutsideASandboxCounts) {
  struct Case {
    const char* what;
    const char* reply;  // GVariant text of (a{sas}v)
    Grant grant;
  };
  const Case cases[] = {
      {"allowed", "({'': ['yes']}, <byte 0>)", Grant::Yes},
      {"refused", "({'': ['no']}, <byte 0>)", Grant::No},
      {"only a sandboxed program's", "({'org.example.App': ['yes']}, <byte 0>)", Grant::Unset},
      {"an empty answer", "({'': @as []}, <byte 0>)", Grant::Unset},
      {"anything else than yes", "({'': ['ask']}, <byte 0>)", Grant::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GVariant* reply = g_variant_parse(G_VARIANT_TYPE("(a{sas}v)"), c.reply, nullptr, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(grant_of(reply), c.grant);
    g_variant_unref(reply);
  }
  EXPECT_EQ(grant_of(nullptr), Grant::Unset);
  GVariant* other = g_variant_new("(s)", "yes");
  EXPECT_EQ(grant_of(other), Grant::Unset) << "a reply of another type";
  g_variant_unref(g_variant_ref_sink(other));
}

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus = std::make_unique<testing::SessionBus>(home.file("bus.log"));
    ASSERT_FALSE(bus->address().empty());
  }

  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<testing::SessionBus> bus;
  dbus::Loop loop{"portal-test"};
};

TEST_F(Portal, APictureIsTakenWhereTheStoreAllowsItAndItsFileGoes) {
  Screenshots screenshots(loop);
  EXPECT_FALSE(screenshots.allowed()) << "no portal on the bus";
  PortalDouble portal(home.path());
  ASSERT_TRUE(portal.ready());
  portal.store("yes");
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(64, 32));
  Screenshots fresh(loop);
  EXPECT_TRUE(fresh.allowed());
  const auto picture = fresh.take();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 64u);
  EXPECT_EQ(picture->height, 32u);
  EXPECT_EQ(picture->rgbx[0], 0);
  EXPECT_EQ(picture->rgbx[4 * 4], 255) << "the fifth pixel, the first of a white stripe";
  EXPECT_FALSE(std::filesystem::exists(portal.last_file()));
}

TEST_F(Portal, AskingLetsThePortalAskThePersonAndKeepsTheAnswer) {
  PortalDouble portal(home.path());
  ASSERT_TRUE(portal.ready());
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(8, 8));  // the person allows it
  Screenshots screenshots(loop);
  EXPECT_FALSE(screenshots.allowed()) << "never asked";
  screenshots.ask();
  screenshots.ask();  // while the first ask waits: nothing more
  EXPECT_TRUE(tracker_core::testing::poll_until([&] { return screenshots.allowed(); }, std::chrono::seconds(30),
                                                std::chrono::milliseconds(20)));
  EXPECT_EQ(portal.stored(), "yes");
  EXPECT_EQ(portal.requests(), 1);
  EXPECT_TRUE(tracker_core::testing::poll_until([&] { return !std::filesystem::exists(portal.last_file()); },
                                                std::chrono::seconds(30), std::chrono::milliseconds(20)));
}

TEST_F(Portal, OnlyThePortalsOwnAnswerIsTaken) {
  PortalDouble portal(home.path());
  ASSERT_TRUE(portal.ready());
  portal.store("yes");
  portal.answer(PortalDouble::Answer::Silent);
  Screenshots screenshots(loop);
  auto taken = std::async(std::launch::async, [&] { return screenshots.take(); });
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return portal.requests() == 1; }, std::chrono::seconds(30),
                                                std::chrono::milliseconds(10)));
  // Another program on the bus answers in the portal's place, with a file
  // of its choice.
  const std::string planted = home.file("planted.png");
  std::ofstream(planted) << "not a picture";
  testing::BusDouble impostor;
  ASSERT_TRUE(impostor.ready());
  const auto [sender, path] = portal.last_request();
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  gchar* uri = g_filename_to_uri(planted.c_str(), nullptr, nullptr);
  g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
  g_free(uri);
  impostor.emit(sender, path, "org.freedesktop.portal.Request", "Response",
                g_variant_new("(ua{sv})", 0U, &results));
  EXPECT_FALSE(taken.get());
  EXPECT_TRUE(std::filesystem::exists(planted)) << "a file named by another program was removed";
}

}  // namespace
}  // namespace tracker_macos::linux_system::portal
