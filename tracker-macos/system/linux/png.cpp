#include "tracker-macos/system/linux/png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace tracker_macos::linux_system::png {
namespace {

constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";

bool fits(gint width, gint height) {
  return width > 0 && height > 0 && std::uint64_t(width) * std::uint64_t(height) <= MOST_PIXELS;
}

}  // namespace

std::expected<Picture, std::string> picture_of(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIGNATURE.size() || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin(),
                                                     [](char a, std::uint8_t b) { return std::uint8_t(a) == b; })) {
    return std::unexpected("it isn't a PNG picture");
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected("no PNG reader is installed");
  // The header tells the size before any pixel is made: a small file may
  // ask for gigabytes. A size of nothing makes the reader stop there.
  struct Size {
    gint width = 0, height = 0;
    bool too_large = false;
  } size;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* s = static_cast<Size*>(data);
                     s->width = width;
                     s->height = height;
                     if (fits(width, height)) return;
                     s->too_large = true;
                     gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &size);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  // Closed in any case, which ends the reader's work; its error only
  // matters where the writing went well.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  std::string why;
  if (size.too_large) {
    why = "it is " + std::to_string(size.width) + " × " + std::to_string(size.height) +
          " pixels, more than any screen has";
  } else if (!written || !closed) {
    why = "it isn't a picture that can be read: " + std::string(error != nullptr ? error->message : "no reason given");
  }
  if (error != nullptr) g_error_free(error);
  GdkPixbuf* image = why.empty() ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (why.empty() && image == nullptr) why = "it holds no picture";
  std::optional<Picture> out;
  if (image != nullptr) {
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    if (gdk_pixbuf_get_colorspace(image) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(image) == 8 &&
        (channels == 3 || channels == 4) && fits(width, height)) {
      Picture p{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
      const guint8* pixels = gdk_pixbuf_read_pixels(image);
      std::uint8_t* to = p.rgbx.data();
      for (int y = 0; y < height; ++y) {
        const guint8* from = pixels + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x, from += channels, to += 4) std::copy_n(from, 3, to);
      }
      out = std::move(p);
    } else {
      why = "its pixels are of a kind not read here";
    }
  }
  g_object_unref(loader);
  if (!out) return std::unexpected(why);
  return std::move(*out);
}

}  // namespace tracker_macos::linux_system::png
