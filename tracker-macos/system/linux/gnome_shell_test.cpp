// What the program's Shell extension answers, read.

#include "tracker-macos/system/linux/gnome_shell.h"
#include "tracker-macos/system/linux/png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tracker_macos::linux_system::gnome_shell {
namespace {

TEST(ShellState, OnlyAWholeAnswerOfTheKnownFormatIsRead) {
  const auto state = parse_state(R"({"format": 1, "focus": {"pid": 42, "appId": "foot", "title": "~"},
    "windows": [{"pid": 0, "appId": "", "title": "", "frame": {"x": 0, "y": 0, "width": 1280, "height": 32},
                 "kind": "dock"},
                {"pid": 42, "appId": "foot", "title": "~", "frame": {"x": 10.5, "y": 40, "width": 700, "height": 500},
                 "opacity": 0.5, "kind": "window", "focused": true},
                {"pid": 7, "appId": "Xmessage", "title": "hi", "frame": {"x": 0, "y": 0, "width": 1, "height": 1},
                 "kind": "splash"},
                {"pid": 42, "appId": "foot", "title": "", "frame": {"x": 20, "y": 60, "width": 200, "height": 300},
                 "kind": "popup"}],
    "monitors": [{"x": 0, "y": 0, "width": 1280, "height": 800, "scale": 1},
                 {"x": 1280, "y": -100, "width": 1920, "height": 1080, "scale": 2}],
    "notifications": [{"x": 386, "y": 32, "width": 507, "height": 84}], "overview": false, "locked": false})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->focus, (Focus{42, "foot", "~"}));
  ASSERT_EQ(state->windows.size(), 4u);
  EXPECT_EQ(state->windows[0].kind, Window::Kind::Dock);
  EXPECT_EQ(state->windows[0].program.pid, 0);
  EXPECT_EQ(state->windows[1], (Window{{42, "foot", "~"}, {10.5, 40, 700, 500}, 0.5, Window::Kind::Normal, true}));
  EXPECT_EQ(state->windows[2].kind, Window::Kind::Normal) << "a kind not known here is a window";
  EXPECT_EQ(state->windows[3].kind, Window::Kind::Popup);
  EXPECT_EQ(state->monitors[1], (Monitor{{1280, -100, 1920, 1080}, 2}));
  EXPECT_EQ(state->screen(), (PointRect{0, -100, 3200, 1080}));
  EXPECT_EQ(state->notifications, (std::vector<PointRect>{{386, 32, 507, 84}}));

  const auto nobody_in_front = parse_state(
      R"({"format": 1, "focus": null, "windows": [], "monitors": [], "notifications": [], "overview": true})");
  ASSERT_TRUE(nobody_in_front);
  EXPECT_FALSE(nobody_in_front->focus);
  EXPECT_TRUE(nobody_in_front->overview);
  EXPECT_EQ(nobody_in_front->screen(), PointRect{});

  for (const char* bad : {
           R"({"format": 2, "focus": null, "windows": [], "monitors": [], "notifications": []})",
           R"({"focus": null, "windows": [], "monitors": [], "notifications": []})",
           R"({"format": 1, "windows": [], "monitors": [], "notifications": []})",
           R"({"format": 1, "focus": null, "windows": [], "monitors": []})",
           R"({"format": 1, "focus": null, "windows": [{"pid": 1, "appId": "a", "title": "t"}], "monitors": [],
               "notifications": []})",
           R"({"format": 1, "focus": {"pid": "1", "appId": "a", "title": "t"}, "windows": [], "monitors": [],
               "notifications": []})",
           R"({"format": 1, "focus": null, "windows": [], "monitors": [{"x": 0, "y": 0, "width": 1, "height": 1}],
               "notifications": []})",
           R"({"format": 1, "focus": null, "windows": [], "windows": [], "monitors": [], "notifications": []})",
           "not json",
       }) {
    EXPECT_FALSE(parse_state(bad)) << bad;
  }
}

std::vector<std::uint8_t> png_of(GdkPixbuf* image) {
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr));
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

// The CRC that closes each PNG chunk.
std::uint32_t png_crc(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= bytes[i];
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFU;
}

TEST(ShellPicture, APngIsReadUnlessItAsksForMoreThanAnyScreen) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  gdk_pixbuf_fill(image, 0x102030FFU);
  const auto png = png_of(image);
  g_object_unref(image);
  const auto picture = png::picture_of(png);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 2u);
  EXPECT_EQ(picture->rgbx[0], 0x10);
  EXPECT_EQ(picture->rgbx[1], 0x20);
  EXPECT_EQ(picture->rgbx[2], 0x30);

  // The same small file whose header says 100000 × 100000.
  auto huge = png;
  const std::array<std::uint8_t, 8> size{0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(huge.data() + 16, size.data(), size.size());  // after the signature, length and "IHDR"
  const std::uint32_t crc = png_crc(huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_FALSE(png::picture_of(huge));

  EXPECT_FALSE(png::picture_of(std::vector<std::uint8_t>{'n', 'o', 't'}));
  EXPECT_FALSE(png::picture_of(std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)));
}

}  // namespace
}  // namespace tracker_macos::linux_system::gnome_shell
