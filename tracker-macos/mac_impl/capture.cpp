#include "tracker-macos/mac_impl/capture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"

namespace tracker_macos::mac_impl::capture {

std::atomic<bool> ASKED{false};

namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl::capture";

using geometry::Canvas;
using geometry::Rect;

// ---- Triangle filter

// The input samples that make one output sample.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// For each output sample along an axis of `in` samples scaled to `out`: a
// tent as wide as the scale reaches, weights summing to one.
std::vector<Taps> taps(std::uint32_t in, std::uint32_t out) {
  std::vector<Taps> all(out);
  const double ratio = static_cast<double>(in) / out;
  const double radius = std::max(1.0, ratio);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - radius)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + radius)));
    Taps& t = all[i];
    t.first = static_cast<std::uint32_t>(lo);
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - centre) / radius));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {  // cannot happen for a centre inside the input; keep the nearest sample
      t.first = static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(centre), in - 1));
      t.weights.assign(1, 1.0f);
      continue;
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return all;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// ---- JPEG

// libjpeg's own error handler ends the process; this one jumps back to
// compress() with the message.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings would go to standard error; a warning does not stop the encoder.
void on_message(j_common_ptr) {}

// Everything the encoder touches lives here, outside the frame that calls
// setjmp, so nothing is left in an unknown state after the jump.
struct Job {
  jpeg_compress_struct cinfo{};
  ErrorTrap trap{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
};

// Only plain values live in this frame: the jump skips no destructor.
bool compress(Job& job, const Image& image, int quality) {
  job.cinfo.err = jpeg_std_error(&job.trap.manager);
  job.trap.manager.error_exit = on_error;
  job.trap.manager.output_message = on_message;
  if (setjmp(job.trap.jump) != 0) {
    jpeg_destroy_compress(&job.cinfo);
    return false;
  }
  jpeg_create_compress(&job.cinfo);
  jpeg_mem_dest(&job.cinfo, &job.out, &job.size);
  job.cinfo.image_width = image.width;
  job.cinfo.image_height = image.height;
  job.cinfo.input_components = 3;
  job.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.cinfo);
  jpeg_set_quality(&job.cinfo, quality, TRUE);
  jpeg_start_compress(&job.cinfo, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  while (job.cinfo.next_scanline < job.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() + job.cinfo.next_scanline * stride);
    jpeg_write_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_compress(&job.cinfo);
  jpeg_destroy_compress(&job.cinfo);
  return true;
}

Rect moved(const Rect& r, std::int32_t dx, std::int32_t dy) {
  using tracker_core::checked::sat_sub;
  return Rect{sat_sub(r.left, dx), sat_sub(r.top, dy), sat_sub(r.right, dx), sat_sub(r.bottom, dy)};
}

std::uint32_t side(std::int64_t far, std::int64_t origin) {
  return static_cast<std::uint32_t>(std::min<std::int64_t>(far - origin, MOST_CANVAS_SIDE));
}

}  // namespace

bool blank(const Picture& picture) {
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  if (pixels == 0 || picture.rgbx.size() < pixels * 4) return true;
  const std::uint8_t* p = picture.rgbx.data();
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    if ((p[0] | p[1] | p[2]) != 0) return false;
  }
  return true;
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longest = std::max(width, height);
  if (longest <= MOST_SIDE) return {width, height};
  const double scale = static_cast<double>(MOST_SIDE) / longest;
  const auto scaled = [scale](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * scale)));
  };
  return {scaled(width), scaled(height)};
}

Image resize(const Canvas& canvas, std::uint32_t width, std::uint32_t height) {
  Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  if (width == 0 || height == 0 || canvas.width() == 0 || canvas.height() == 0) return out;
  const std::vector<Taps> across = taps(canvas.width(), width);
  const std::vector<Taps> down = taps(canvas.height(), height);

  // Canvas rows are drawn one at a time and filtered across into a ring of
  // rows as wide as the output; each output row then sums the rows its taps
  // reach. The full canvas never exists at once.
  std::size_t ring_size = 1;
  for (const Taps& t : down) ring_size = std::max(ring_size, t.weights.size());
  struct Slot {
    std::int64_t y = -1;
    bool black = true;
    std::vector<float> values;
  };
  std::vector<Slot> ring(ring_size);
  std::vector<std::uint8_t> line(std::size_t{canvas.width()} * 3);
  std::vector<float> sum(std::size_t{width} * 3);

  const auto filtered = [&](std::int64_t y) -> const Slot& {
    Slot& slot = ring[static_cast<std::size_t>(y) % ring_size];
    if (slot.y == y) return slot;
    slot.y = y;
    slot.black = !canvas.row(y, line);
    if (slot.black) return slot;
    slot.values.resize(std::size_t{width} * 3);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = across[x];
      const std::uint8_t* in = line.data() + std::size_t{t.first} * 3;
      float r = 0, g = 0, b = 0;
      for (float w : t.weights) {
        r += w * in[0];
        g += w * in[1];
        b += w * in[2];
        in += 3;
      }
      slot.values[std::size_t{x} * 3] = r;
      slot.values[std::size_t{x} * 3 + 1] = g;
      slot.values[std::size_t{x} * 3 + 2] = b;
    }
    return slot;
  };

  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    std::ranges::fill(sum, 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const Slot& slot = filtered(std::int64_t{t.first} + static_cast<std::int64_t>(k));
      if (slot.black) continue;
      const float w = t.weights[k];
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += w * slot.values[i];
    }
    std::uint8_t* to = out.rgb.data() + std::size_t{y} * width * 3;
    for (std::size_t i = 0; i < sum.size(); ++i) to[i] = to_byte(sum[i]);
  }
  return out;
}

Image render(Canvas& canvas, std::span<const Rect> rects) {
  for (const Rect& r : rects) geometry::pixelate(canvas, r);
  const auto [width, height] = scaled_size(canvas.width(), canvas.height());
  if (width == canvas.width() && height == canvas.height()) {
    Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    const std::size_t stride = std::size_t{width} * 3;
    for (std::uint32_t y = 0; y < height; ++y) canvas.row(y, std::span(out.rgb).subspan(y * stride, stride));
    return out;
  }
  return resize(canvas, width, height);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Image& image, int quality) {
  if (image.rgb.size() < std::size_t{image.width} * image.height * 3) {
    return std::unexpected(std::string("the picture is smaller than its size says"));
  }
  Job job;
  const bool done = compress(job, image, quality);
  std::vector<std::uint8_t> bytes;
  if (done) bytes.assign(job.out, job.out + job.size);
  std::free(job.out);
  if (!done) return std::unexpected(std::string(job.trap.message));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, Failed> screenshot(MacSystem& system, std::span<const Rect> private_rects,
                                                            const std::function<bool()>& still_same,
                                                            const std::function<bool()>& still_placed) {
  if (!system.permission_allowed(Permission::ScreenRecording)) {
    if (!ASKED.exchange(true)) {
      system.request_permission(Permission::ScreenRecording);
      tracker_core::log::warn(LOG_TARGET, "Screen Recording isn't allowed: no screenshots until the person allows it");
    }
    return std::unexpected(Failure::NotAllowed);
  }
  const auto shareable = system.shareable_displays(WAIT);
  if (!shareable) return std::unexpected(Failure::NoPicture);
  std::vector<std::pair<CaptureDisplay, Rect>> displays;
  for (const CaptureDisplay& d : *shareable) {
    const Rect r = geometry::rounded(d.frame);
    if (!r.empty()) displays.emplace_back(d, r);
  }
  if (displays.empty()) return std::unexpected(Failure::NoPicture);

  std::int32_t left = displays.front().second.left;
  std::int32_t top = displays.front().second.top;
  std::int32_t right = displays.front().second.right;
  std::int32_t bottom = displays.front().second.bottom;
  for (const auto& [d, r] : displays) {
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
  }
  Canvas canvas(side(right, left), side(bottom, top));

  bool shown = false;
  for (const auto& [d, r] : displays) {
    const auto width = static_cast<std::uint32_t>(r.width());
    const auto height = static_cast<std::uint32_t>(r.height());
    if (still_placed && !still_placed()) return std::unexpected(Failure::Changed);
    // A display that does not answer in time stays black.
    auto picture = system.capture_display(d, width, height, WAIT);
    if (!picture || blank(*picture)) continue;
    shown = true;
    canvas.place(std::move(*picture), std::int64_t{r.left} - left, std::int64_t{r.top} - top);
  }
  // A picture of nothing is no screenshot, however many displays gave it.
  if (!shown) return std::unexpected(Failure::NoPicture);

  if (!still_same()) return std::unexpected(Failure::Changed);

  std::vector<Rect> rects;
  rects.reserve(private_rects.size());
  for (const Rect& r : private_rects) rects.push_back(moved(r, left, top));
  const Image image = render(canvas, rects);
  auto jpeg = encode_jpeg(image, JPEG_QUALITY);
  if (!jpeg) return std::unexpected(Failed(Failure::Unsaved, "Screenshot couldn't be saved as JPEG: " + jpeg.error()));
  return std::move(*jpeg);
}

}  // namespace tracker_macos::mac_impl::capture
