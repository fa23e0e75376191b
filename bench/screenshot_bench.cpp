// One screenshot from the captured display pictures to the JPEG: two private
// windows pixelated, the canvas scaled to at most 2560 points a side, JPEG at
// quality 60. The capture itself (the system's work) is not timed.
//
// Memory is given per screenshot: "pictures_MiB" is what the two captured
// display pictures hold; "peak_heap_MiB" the most the heap held above that
// during the screenshot (operator new); "peak_rss_MiB" the growth of the
// process's peak resident size across the same step, which also sees the
// JPEG library's own allocations (and reads low when the heap reuses pages
// freed before).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "tracker-macos/geometry.h"
#include "tracker-macos/mac_impl/capture.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void note_alloc(void* p) {
  if (p == nullptr) return;
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void note_free(void* p) {
  if (p != nullptr) live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

// Kilobytes of a line of /proc/self/status.
std::int64_t status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

// Lets the peak resident size start again from the current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

using tracker_macos::fake::FakeMacSystem;
using tracker_macos::geometry::Canvas;
using tracker_macos::geometry::Rect;
namespace capture = tracker_macos::mac_impl::capture;

struct Layout {
  std::uint32_t canvas_width;
  std::uint32_t canvas_height;
  std::uint32_t width;  // of each display
  std::uint32_t height;
  std::int64_t second_left;  // where the second display lies on the canvas
  std::int64_t second_top;
};

void screenshot(benchmark::State& state, const Layout& layout) {
  const Rect private_rects[] = {{500, 300, 2500, 1700}, {7000, 50, 7600, 250}};
  std::size_t jpeg_bytes = 0;
  double heap_mib = 0;
  double rss_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Canvas canvas(layout.canvas_width, layout.canvas_height);
    canvas.place(FakeMacSystem::solid(layout.width, layout.height, 40, 90, 160), 0, 0);
    canvas.place(FakeMacSystem::solid(layout.width, layout.height, 200, 180, 40), layout.second_left,
                 layout.second_top);
    const std::int64_t before = live_bytes.load();
    peak_bytes.store(before);
    reset_peak_rss();
    const std::int64_t rss_before = status_kb("VmRSS");
    state.ResumeTiming();

    const capture::Image image = capture::render(canvas, private_rects);
    auto jpeg = capture::encode_jpeg(image, capture::JPEG_QUALITY);

    state.PauseTiming();
    if (!jpeg) state.SkipWithError(jpeg.error().c_str());
    jpeg_bytes = jpeg ? jpeg->size() : 0;
    heap_mib = static_cast<double>(peak_bytes.load() - before) / (1 << 20);
    rss_mib = static_cast<double>(status_kb("VmHWM") - rss_before) / 1024;
    state.ResumeTiming();
  }
  state.counters["jpeg_KiB"] = static_cast<double>(jpeg_bytes) / 1024;
  state.counters["pictures_MiB"] = 2.0 * layout.width * layout.height * 4 / (1 << 20);
  state.counters["peak_heap_MiB"] = heap_mib;
  state.counters["peak_rss_MiB"] = rss_mib;
}

// Two 3840 x 2160 displays side by side.
void BM_ScreenshotOfTwo4kDisplays(benchmark::State& state) { screenshot(state, {7680, 2160, 3840, 2160, 3840, 0}); }
BENCHMARK(BM_ScreenshotOfTwo4kDisplays)->Unit(benchmark::kMillisecond);

// Two 1920 x 1080 displays at opposite corners of the largest canvas: one
// buffer over the canvas would take 768 MiB.
void BM_ScreenshotOfTwoDisplaysFarApart(benchmark::State& state) {
  screenshot(state, {16384, 16384, 1920, 1080, 16384 - 1920, 16384 - 1080});
}
BENCHMARK(BM_ScreenshotOfTwoDisplaysFarApart)->Unit(benchmark::kMillisecond);

}  // namespace

// Counting replacements of the global allocation functions; they hand the
// blocks to malloc and free, which GCC cannot see are paired here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  note_free(p);
  std::free(p);
}
#pragma GCC diagnostic pop
