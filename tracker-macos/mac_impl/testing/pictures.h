#pragma once
// Pictures for screenshot tests, and reading back the JPEG a screenshot
// gives.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracker-macos/geometry.h"
#include "tracker-macos/mac_system.h"

namespace tracker_macos::testing {

// Upright black and white stripes, `width` points each: a pattern that no
// pixelated block keeps.
inline Picture stripes(std::uint32_t width, std::uint32_t height, std::uint32_t stripe = 4) {
  Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t v = (x / stripe) % 2 == 0 ? 0 : 255;
      std::uint8_t* px = p.rgbx.data() + (std::size_t{y} * width + x) * 4;
      px[0] = px[1] = px[2] = v;
      px[3] = 0xFF;
    }
  }
  return p;
}

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;

  geometry::Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgb.data() + (std::size_t{y} * width + x) * 3;
    return geometry::Rgb{p[0], p[1], p[2]};
  }
  // The widest difference of the red channel over the rect.
  int spread(const geometry::Rect& r) const {
    int lo = 255, hi = 0;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      for (std::int32_t x = r.left; x < r.right; ++x) {
        const int v = at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[0];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    return hi - lo;
  }
};

// The library's own error handling ends the test program on a broken file,
// which fails the test as surely.
inline Decoded decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Decoded out{cinfo.output_width, cinfo.output_height, {}};
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace tracker_macos::testing
