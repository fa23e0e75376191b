// The desktop portal's screenshots against a stand-in for the portal and
// its permission store on the test's own session bus.

#include "tracker-macos/system/linux/portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tracker-core/testing/logged.h"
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

// Image files as small as their headers, each asking for a size of its own.
std::string bmp_header(std::int32_t width, std::int32_t height) {
  // The file's header (14 bytes), a version 4 header (108 bytes), one pixel.
  std::string info(108, '\0');
  const auto put = [](std::string& to, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(info, 0, 108, 4);
  put(info, 4, static_cast<std::uint32_t>(width), 4);
  put(info, 8, static_cast<std::uint32_t>(height), 4);
  put(info, 12, 1, 2);   // planes
  put(info, 14, 24, 2);  // bits a pixel
  std::string head = "BM" + std::string(12, '\0');
  put(head, 2, 14 + 108 + 4, 4);
  put(head, 10, 14 + 108, 4);
  return head + info + std::string(4, '\0');
}

// The signature, the header and an empty first chunk of pixels: all a
// reader needs to learn the size.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  const auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type_and_data) {
    std::uint32_t crc = 0xFFFFFFFFU;  // the chunk's CRC-32, which the reader checks
    for (const char ch : type_and_data) {
      crc ^= static_cast<std::uint8_t>(ch);
      for (int k = 0; k < 8; ++k) crc = (crc & 1U) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
    }
    return be(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data + be(crc ^ 0xFFFFFFFFU);
  };
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR" + be(width) + be(height) + std::string{8, 2, 0, 0, 0}) +
         chunk("IDAT") + chunk("IEND");
}

TEST(PortalPicture, OnlyAPngIsReadAndItsHeadersSizeIsCheckedBeforeAnyPixelIsMade) {
  tracker_core::testing::TempFolder folder;
  GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(small, 0x102030FFU);
  ASSERT_TRUE(gdk_pixbuf_save(small, folder.file("small.bmp").c_str(), "bmp", nullptr, nullptr));
  ASSERT_TRUE(gdk_pixbuf_save(small, folder.file("small.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(small);
  const auto picture = read_picture(folder.file("small.png"));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 2u);
  EXPECT_EQ(picture->rgbx[0], 0x10);
  EXPECT_EQ(picture->rgbx[2], 0x30);
  // The portal writes PNG: a picture of any other form, however sound, is
  // no answer of its.
  const auto bmp = read_picture(folder.file("small.bmp"));
  ASSERT_FALSE(bmp);
  EXPECT_EQ(bmp.error(), "it isn't a PNG picture");

  struct Case {
    const char* what;
    std::string bytes;
    const char* why;  // part of the reason given
  };
  const Case cases[] = {
      // Other readers reserve what such a header asks for before anything
      // can check it: 2.7 GB here.
      {"a 126-byte BMP asking for 30000 × 30000", bmp_header(30000, 30000), "isn't a PNG picture"},
      {"a BMP drawn top down", bmp_header(30000, -30000), "isn't a PNG picture"},
      {"a PNG asking for 100000 × 100000", png_header(100000, 100000), "100000 × 100000 pixels, more than any"},
      {"a PNG one column wider than two 8K screens", png_header(15361, 4320), "15361 × 4320 pixels, more than any"},
      {"a PNG within the bound, its pixels missing", png_header(15360, 4320), "isn't a picture that can be read"},
      {"a PNG's signature and nothing more", "\x89PNG\r\n\x1a\n", "isn't a picture that can be read"},
      {"no picture at all", "not a picture", "isn't a PNG picture"},
      {"an empty file", "", "isn't a PNG picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = folder.file("case");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto picture = read_picture(file);
    ASSERT_FALSE(picture);
    EXPECT_NE(picture.error().find(c.why), std::string::npos) << picture.error();
  }
  const auto missing = read_picture(folder.file("missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("couldn't be opened"), std::string::npos) << missing.error();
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
  portal.answer(PortalDouble::Answer::Silent);  // the person takes a while
  Screenshots screenshots(loop);
  EXPECT_FALSE(screenshots.allowed()) << "never asked";
  screenshots.ask();
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return portal.requests() == 1; }, std::chrono::seconds(30),
                                                std::chrono::milliseconds(10)));
  screenshots.ask();  // while the first ask waits: nothing more
  portal.answer(PortalDouble::Answer::Picture, tracker_macos::testing::stripes(8, 8));  // and allows it
  portal.answer_last();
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

// Failures of different causes taking turns: each told once, until a picture
// is used; a picture that came but wasn't used is told like the rest.
TEST_F(Portal, EachCauseOfFailureIsLoggedOnceUntilAPictureIsUsed) {
  PortalDouble portal(home.path());
  ASSERT_TRUE(portal.ready());
  portal.store("yes");
  Screenshots screenshots(loop);
  const std::string log = tracker_core::testing::logged([&] {
    for (int round = 0; round < 3; ++round) {
      portal.answer(PortalDouble::Answer::Picture, Picture{});  // the portal fails to save one
      EXPECT_FALSE(screenshots.take());
      portal.answer(PortalDouble::Answer::Junk);
      EXPECT_FALSE(screenshots.take());
      screenshots.unusable("its picture is of other proportions");
    }
    screenshots.used();
    portal.answer(PortalDouble::Answer::Junk);
    EXPECT_FALSE(screenshots.take());
  });
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Couldn't take a screenshot through the desktop portal"), 4U) << log;
  EXPECT_EQ(count("the desktop refused it"), 1U) << log;
  EXPECT_EQ(count("its picture couldn't be read: it isn't a PNG picture"), 2U) << log;
  EXPECT_EQ(count("of other proportions"), 1U) << log;
}

}  // namespace
}  // namespace tracker_macos::linux_system::portal
