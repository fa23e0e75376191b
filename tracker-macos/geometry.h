#pragma once
// Integer screen rectangles.

#include <cstdint>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::geometry {

// Screen points, top-left origin; right and bottom are exclusive. Empty
// unless left < right and top < bottom.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  std::int64_t width() const { return std::int64_t{right} - left; }
  std::int64_t height() const { return std::int64_t{bottom} - top; }
  bool contains(std::int64_t x, std::int64_t y) const { return left <= x && x < right && top <= y && y < bottom; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// The system's rectangle on whole points: the origin rounded (halves away
// from zero), and the far edges at the rounded origin plus the rounded size.
Rect rounded(const PointRect& r);

}  // namespace tracker_macos::geometry
