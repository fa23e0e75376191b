#include "tracker-macos/mac_impl/screens.h"

#include <algorithm>
#include <utility>

#include "tracker-core/checked.h"

namespace tracker_macos::mac_impl::screens {
namespace {

constexpr std::size_t MOST_DISPLAYS = 16;
// Windows below and above this layer are the desktop, panels and menus.
constexpr std::int64_t APP_LAYER = 0;
// A window this opaque hides what lies behind it.
constexpr double OPAQUE_ALPHA = 0.99;

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// Halves are cut toward zero.
Point centre(const geometry::Rect& r) { return {r.left + r.width() / 2, r.top + r.height() / 2}; }

std::int64_t overlap_area(const geometry::Rect& a, const geometry::Rect& b) {
  const std::int64_t w = std::min(a.right, b.right) - std::int64_t{std::max(a.left, b.left)};
  const std::int64_t h = std::min(a.bottom, b.bottom) - std::int64_t{std::max(a.top, b.top)};
  if (w <= 0 || h <= 0) return 0;
  return tracker_core::checked::sat_mul(w, h);
}

}  // namespace

std::optional<std::vector<Shown>> listed_windows(MacSystem& system, WindowNames names) {
  using tracker_core::checked::clamp_float;
  const auto windows = system.on_screen_windows();
  if (!windows) return std::nullopt;
  std::vector<Shown> out;
  for (const WindowInfo& w : *windows) {
    // A notification pop-up is hidden even when its owner is not known.
    if (!w.owner_pid && !w.notification) continue;
    const geometry::Rect rect = w.bounds ? geometry::rounded(*w.bounds) : geometry::Rect{};
    if (w.bounds && rect.empty()) continue;
    Shown s;
    s.placed = w.bounds.has_value();
    if (w.owner_pid) s.owner = clamp_float<Pid>(*w.owner_pid);
    s.rect = rect;
    if (names == WindowNames::With) s.name = w.name;
    s.layer = w.layer ? clamp_float<std::int64_t>(*w.layer) : 0;
    s.opaque = !w.alpha || *w.alpha >= OPAQUE_ALPHA;
    s.notification = w.notification;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Shown> shown_windows(MacSystem& system, WindowNames names) {
  auto listed = listed_windows(system, names);
  if (!listed) return {};
  std::erase_if(*listed, [](const Shown& s) { return !s.placed; });
  return std::move(*listed);
}

std::vector<geometry::Rect> screens(MacSystem& system, std::span<const DisplayId> displays) {
  std::vector<geometry::Rect> out;
  out.reserve(displays.size());
  for (DisplayId id : displays) out.push_back(geometry::rounded(system.display_bounds(id)));
  return out;
}

std::optional<Pid> filling_another_screen(MacSystem& system, Pid front) {
  const auto ids = system.active_displays(MOST_DISPLAYS);
  if (!ids || ids->size() < 2) return std::nullopt;
  const std::vector<geometry::Rect> displays = screens(system, *ids);

  std::vector<Shown> windows = shown_windows(system, WindowNames::Without);
  std::erase_if(windows, [](const Shown& w) { return w.layer != APP_LAYER; });

  std::optional<std::size_t> front_display;
  const auto front_window = std::ranges::find(windows, front, &Shown::owner);
  if (front_window != windows.end()) {
    const Point c = centre(front_window->rect);
    const auto d = std::ranges::find_if(displays, [&c](const geometry::Rect& r) { return r.contains(c.x, c.y); });
    if (d != displays.end()) front_display = static_cast<std::size_t>(d - displays.begin());
  }

  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (i == front_display) continue;
    const geometry::Rect& display = displays[i];
    if (display.empty()) continue;  // a display gone between the two readings
    const Point c = centre(display);
    const auto w = std::ranges::find_if(windows, [&c](const Shown& s) { return s.rect.contains(c.x, c.y); });
    if (w == windows.end() || w->owner == front) continue;
    const std::int64_t area = tracker_core::checked::sat_mul(display.width(), display.height());
    if (tracker_core::checked::sat_mul<std::int64_t>(overlap_area(w->rect, display), 2) >= area) return w->owner;
  }
  return std::nullopt;
}

}  // namespace tracker_macos::mac_impl::screens
