#include "apps/desktop/app/shell/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/shell/gtk_test_desktop.h"

namespace quorvane_lib::shell {
namespace {

const std::vector<std::string> NOTE_TYPES = {"image/png", "image/jpeg", "image/gif", "image/webp"};

TEST(ClipboardPicture, AsksForTheFirstWantedTypeOfferedElseAnyPicture) {
  struct Case {
    const char* what;
    std::vector<std::string> offered;
    std::optional<std::string> asked;
  } const cases[] = {
      {"a picture program's list", {"TARGETS", "image/bmp", "image/tiff", "image/jpeg", "image/png"}, "image/png"},
      {"a photo", {"image/jpeg", "text/uri-list"}, "image/jpeg"},
      {"only a type notes don't take", {"TARGETS", "image/bmp"}, "image/bmp"},
      {"text", {"TARGETS", "UTF8_STRING", "text/plain"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(picture_target(c.offered, NOTE_TYPES), c.asked) << c.what;
}

TEST(ClipboardPicture, AnswersThePageWithTheBytesInBase64OrTheSizeAlone) {
  EXPECT_EQ(clipboard_picture_json(std::nullopt), "null");
  EXPECT_EQ(clipboard_picture_json(ClipboardPicture{"image/png", 3, std::string("\x89PN", 3)}),
            R"({"type":"image/png","size":3,"data":"iVBO"})");
  EXPECT_EQ(clipboard_picture_json(ClipboardPicture{"image/png", 26214401, std::nullopt}),
            R"({"type":"image/png","size":26214401,"data":null})");
}

// The clipboard of the test's own X screen, owned by this process as
// another program would own it.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::gtk_desktop() == nullptr) GTEST_SKIP() << "no X screen or session bus here";
  }

  // Offers the bytes under each of the types.
  static void offer(const std::vector<std::string>& types, const std::string& bytes) {
    static std::string held;
    held = bytes;
    std::vector<GtkTargetEntry> entries;
    for (const std::string& type : types) entries.push_back({const_cast<gchar*>(type.c_str()), 0, 0});
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(), static_cast<guint>(entries.size()),
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                 reinterpret_cast<const guchar*>(held.data()), static_cast<gint>(held.size()));
        },
        nullptr, nullptr);
  }

  static std::optional<ClipboardPicture> read(std::uint64_t max_bytes) {
    bool done = false;
    std::optional<ClipboardPicture> out;
    read_clipboard_picture(NOTE_TYPES, max_bytes, [&](std::optional<ClipboardPicture> picture) {
      out = std::move(picture);
      done = true;
    });
    EXPECT_TRUE(testing::spin_until([&] { return done; }));
    return out;
  }
};

TEST_F(ClipboardTest, ReadsThePictureOfTheWantedTypeWithinTheLimitAndItsSizeBeyond) {
  const std::string png("\x89PNG\r\n\x1a\n-picture", 17);
  offer({"image/bmp", "image/png"}, png);
  auto picture = read(1000);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->type, "image/png");
  EXPECT_EQ(picture->size, png.size());
  EXPECT_EQ(picture->bytes, png);

  picture = read(png.size() - 1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size, png.size());
  EXPECT_EQ(picture->bytes, std::nullopt);

  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "just words", -1);
  EXPECT_EQ(read(1000).has_value(), false);
}

}  // namespace
}  // namespace quorvane_lib::shell
