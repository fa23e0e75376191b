#pragma once
// Integer screen rectangles, what is left of one when others cover it, and
// the canvas a screenshot is drawn on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// Whether the two share at least one point.
bool overlap(const Rect& a, const Rect& b);
// The common part; empty when they do not overlap.
Rect intersection(const Rect& a, const Rect& b);

// What b leaves of a: the band above b, the band below it, then the pieces
// left and right of it, each only when not empty; a itself when they do not
// overlap.
std::vector<Rect> minus(const Rect& a, const Rect& b);

// More pieces than this and a window counts as wholly visible: the
// subtraction stays cheap, and showing too little is never the error.
inline constexpr std::size_t MOST_PIECES = 64;

// The parts of the rect that none of the covers hides.
std::vector<Rect> uncovered(const Rect& rect, std::span<const Rect> covers);

using Rgb = std::array<std::uint8_t, 3>;

// An RGB picture of width x height points, black where no display picture
// lies. The display pictures are kept as captured, each at its place, rather
// than copied into one buffer: the canvas spans the bounding box of every
// display, which for displays far apart is mostly black and could be far
// larger than the displays themselves.
class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Lays the picture with its top-left corner at (left, top), over whatever
  // lies there; what falls outside the canvas is cut.
  void place(Picture picture, std::int64_t left, std::int64_t top);

  // The colour of one point.
  Rgb at(std::int64_t x, std::int64_t y) const;

  // Writes row y (width x 3 bytes) into out; false when it is all black
  // because no picture lies on it.
  bool row(std::int64_t y, std::span<std::uint8_t> out) const;

  // The points of the rect (clamped to the canvas) that lie on pictures,
  // as runs of pixels: 4 bytes each, red, green, blue and an unused byte.
  // Each point is visited once.
  template <typename F>
  void each_run(const Rect& rect, F&& f) const;
  template <typename F>
  void each_run(const Rect& rect, F&& f);

 private:
  struct Layer {
    Picture picture;
    std::int64_t left = 0;
    std::int64_t top = 0;
  };
  // A visible part of one layer; the pieces never overlap.
  struct Piece {
    Rect rect;
    std::size_t layer = 0;
  };

  std::uint8_t* pixel(const Piece& piece, std::int64_t x, std::int64_t y);
  const std::uint8_t* pixel(const Piece& piece, std::int64_t x, std::int64_t y) const;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<Layer> layers_;
  std::vector<Piece> pieces_;
};

// Replaces every block of the rect (clamped to the canvas) by its average
// colour. Blocks are squares of a sixteenth of the shorter side, at least 24
// points, laid from the rect's top-left corner and cut at its far edges. The
// average counts every point of the block; points that lie on no display stay
// black.
void pixelate(Canvas& canvas, const Rect& rect);

// The block size for a rect of that clamped size.
std::int64_t block_size(std::int64_t width, std::int64_t height);

// ---- template definitions

template <typename F>
void Canvas::each_run(const Rect& rect, F&& f) const {
  for (const Piece& piece : pieces_) {
    const Rect part = intersection(piece.rect, rect);
    if (part.empty()) continue;
    for (std::int64_t y = part.top; y < part.bottom; ++y) {
      f(pixel(piece, part.left, y), static_cast<std::size_t>(part.width()));
    }
  }
}

template <typename F>
void Canvas::each_run(const Rect& rect, F&& f) {
  for (const Piece& piece : pieces_) {
    const Rect part = intersection(piece.rect, rect);
    if (part.empty()) continue;
    for (std::int64_t y = part.top; y < part.bottom; ++y) {
      f(pixel(piece, part.left, y), static_cast<std::size_t>(part.width()));
    }
  }
}

}  // namespace tracker_macos::geometry
