#include "tracker-macos/geometry.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::geometry {
namespace {

std::int64_t area(const std::vector<Rect>& rects) {
  return std::accumulate(rects.begin(), rects.end(), std::int64_t{0},
                         [](std::int64_t sum, const Rect& r) { return sum + r.width() * r.height(); });
}

TEST(Minus, ThePiecesBAroundItLeavesOfA) {
  const Rect a{0, 0, 100, 100};
  struct Case {
    Rect b;
    std::vector<Rect> left;
  } cases[] = {
      {{200, 0, 300, 100}, {a}},                   // apart
      {{100, 0, 200, 100}, {a}},                   // touching edges do not overlap
      {{-10, -10, 110, 110}, {}},                  // all of it
      {{-10, -10, 50, 110}, {{50, 0, 100, 100}}},  // the left half
      {{20, 30, 60, 70},
       {{0, 0, 100, 30}, {0, 70, 100, 100}, {0, 30, 20, 70}, {60, 30, 100, 70}}},  // above, below, left, right
      {{50, 50, 150, 150}, {{0, 0, 100, 50}, {0, 50, 50, 100}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(minus(a, c.b), c.left) << c.b.left << "," << c.b.top << "," << c.b.right << "," << c.b.bottom;
  }
}

TEST(Uncovered, WhatTheCoversLeaveOfAWindow) {
  const Rect window{100, 100, 500, 400};
  EXPECT_EQ(uncovered(window, {}), std::vector<Rect>{window});
  const Rect apart[] = {{0, 0, 50, 50}, {600, 100, 700, 400}};
  EXPECT_EQ(uncovered(window, apart), std::vector<Rect>{window});
  const Rect half[] = {{300, 0, 900, 900}};
  EXPECT_EQ(uncovered(window, half), (std::vector<Rect>{{100, 100, 300, 400}}));
  const Rect whole[] = {{300, 0, 900, 900}, {0, 0, 310, 900}};
  EXPECT_TRUE(uncovered(window, whole).empty());

  // Two overlapping covers: the pieces never overlap and add up.
  const Rect two[] = {{150, 150, 250, 250}, {200, 200, 300, 300}};
  const auto pieces = uncovered(window, two);
  EXPECT_EQ(area(pieces), 400 * 300 - (100 * 100 * 2 - 50 * 50));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = i + 1; j < pieces.size(); ++j) EXPECT_FALSE(overlap(pieces[i], pieces[j]));
  }
}

TEST(Uncovered, TooManyPiecesShowTheWholeWindow) {
  const Rect window{0, 0, 1000, 1000};
  // Small covers in a grid: each cuts the pieces it falls on into more.
  std::vector<Rect> holes;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) holes.push_back(Rect{50 + i * 110, 50 + j * 110, 70 + i * 110, 70 + j * 110});
  }
  const auto few = uncovered(window, std::span(holes).first(3));
  EXPECT_GT(few.size(), 1u);
  EXPECT_EQ(area(few), 1000 * 1000 - 3 * 20 * 20);
  EXPECT_EQ(uncovered(window, holes), std::vector<Rect>{window});
}

Picture grey(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  return fake::FakeMacSystem::solid(width, height, level, level, level);
}

// A picture whose every point has its own colour.
Picture pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p.rgbx.data() + (std::size_t{y} * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(x * 7 + seed);
      px[1] = static_cast<std::uint8_t>(y * 13 + seed);
      px[2] = static_cast<std::uint8_t>((x ^ y) + seed);
      px[3] = 0xFF;
    }
  }
  return p;
}

// The canvas as one plain buffer, and the pixelation written the obvious
// way on it, to compare with.
struct Dense {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<Rgb> points;

  explicit Dense(const Canvas& c) : width(c.width()), height(c.height()) {
    for (std::int64_t y = 0; y < height; ++y) {
      for (std::int64_t x = 0; x < width; ++x) points.push_back(c.at(x, y));
    }
  }
  Rgb& at(std::int64_t x, std::int64_t y) { return points[static_cast<std::size_t>(y * width + x)]; }

  void pixelate(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
    l = std::clamp<std::int64_t>(l, 0, width), r = std::clamp<std::int64_t>(r, 0, width);
    t = std::clamp<std::int64_t>(t, 0, height), b = std::clamp<std::int64_t>(b, 0, height);
    if (l >= r || t >= b) return;
    const std::int64_t block = std::max<std::int64_t>(std::min(r - l, b - t) / 16, 24);
    for (std::int64_t by = t; by < b; by += block) {
      for (std::int64_t bx = l; bx < r; bx += block) {
        const std::int64_t ex = std::min(bx + block, r), ey = std::min(by + block, b);
        std::uint64_t sum[3] = {};
        for (std::int64_t y = by; y < ey; ++y) {
          for (std::int64_t x = bx; x < ex; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += at(x, y)[c];
          }
        }
        const auto n = static_cast<std::uint64_t>((ex - bx) * (ey - by));
        const Rgb avg{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                      static_cast<std::uint8_t>(sum[2] / n)};
        for (std::int64_t y = by; y < ey; ++y) {
          for (std::int64_t x = bx; x < ex; ++x) at(x, y) = avg;
        }
      }
    }
  }
};

TEST(Pixelate, BlocksAreASixteenthOfTheShorterSideAndAtLeast24) {
  EXPECT_EQ(block_size(1000, 300), 24);
  EXPECT_EQ(block_size(1600, 1600), 100);
  EXPECT_EQ(block_size(5, 5), 24);
  EXPECT_EQ(block_size(4000, 399), 24);
  EXPECT_EQ(block_size(4000, 400), 25);
}

TEST(Pixelate, EachBlockTakesItsAverageAndTheRestStays) {
  struct Case {
    Rect rect;
    const char* what;
  } cases[] = {
      {{10, 5, 60, 35}, "partial blocks at the right and bottom edges"},
      {{-30, -20, 40, 41}, "clamped at the top-left corner"},
      {{150, 90, 400, 400}, "clamped at the far corner"},
      {{0, 0, 200, 120}, "the whole canvas"},
      {{-50, -50, -1, 40}, "outside"},
      {{20, 20, 20, 60}, "empty"},
  };
  for (const Case& c : cases) {
    Canvas canvas(200, 120);
    canvas.place(pattern(200, 120), 0, 0);
    Dense expected(canvas);
    expected.pixelate(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    pixelate(canvas, c.rect);
    EXPECT_EQ(Dense(canvas).points, expected.points) << c.what;
  }
}

TEST(Pixelate, PartialBlocksAreAveragedOnTheirOwn) {
  Canvas canvas(100, 100);
  canvas.place(pattern(100, 100), 0, 0);
  const Canvas before = canvas;
  pixelate(canvas, Rect{10, 5, 60, 35});  // blocks of 24: columns 10, 34, 58; rows 5, 29
  // The last column is 2 points wide and the last row 6 points high.
  std::uint64_t red = 0;
  for (int y = 29; y < 35; ++y) {
    for (int x = 58; x < 60; ++x) red += before.at(x, y)[0];
  }
  EXPECT_EQ(canvas.at(58, 29)[0], red / 12);
  EXPECT_EQ(canvas.at(59, 34), canvas.at(58, 29));
  EXPECT_NE(canvas.at(57, 29), canvas.at(58, 29));
  EXPECT_EQ(canvas.at(60, 34), before.at(60, 34));
  EXPECT_EQ(canvas.at(58, 35), before.at(58, 35));
}

TEST(Canvas, PicturesLieWhereTheyArePlacedAndLaterOnesCoverEarlierOnes) {
  Canvas canvas(300, 100);
  canvas.place(grey(100, 100, 200), 0, 0);
  canvas.place(grey(100, 100, 10), 50, 20);     // over the first
  canvas.place(grey(100, 100, 90), 250, -50);   // cut at the edges
  EXPECT_EQ(canvas.at(10, 10), (Rgb{200, 200, 200}));
  EXPECT_EQ(canvas.at(60, 30), (Rgb{10, 10, 10}));
  EXPECT_EQ(canvas.at(120, 30), (Rgb{10, 10, 10}));
  EXPECT_EQ(canvas.at(160, 30), (Rgb{0, 0, 0})) << "black between pictures";
  EXPECT_EQ(canvas.at(299, 49), (Rgb{90, 90, 90}));
  EXPECT_EQ(canvas.at(299, 50), (Rgb{0, 0, 0}));

  std::vector<std::uint8_t> row(300 * 3);
  EXPECT_TRUE(canvas.row(99, row));
  EXPECT_EQ(row[60 * 3], 10);
  EXPECT_EQ(row[160 * 3], 0);
  Canvas empty(10, 10);
  EXPECT_FALSE(empty.row(0, std::span(row).first(30)));
}

TEST(Pixelate, PointsOffEveryDisplayCountAsBlackAndStayBlack) {
  Canvas canvas(100, 48);
  canvas.place(grey(12, 48, 240), 0, 0);  // a display 12 points wide, then nothing
  pixelate(canvas, Rect{0, 0, 24, 24});
  EXPECT_EQ(canvas.at(0, 0), (Rgb{120, 120, 120})) << "half the block is black";
  EXPECT_EQ(canvas.at(12, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(canvas.at(0, 24), (Rgb{240, 240, 240})) << "outside the rect";
}

}  // namespace
}  // namespace tracker_macos::geometry
