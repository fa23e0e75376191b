#include "tracker-macos/system/linux/compositor.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker_macos::linux_system::compositor {
namespace {

// A picture from rows of letters, one pixel each (the letter as its red).
Picture letters(std::uint32_t width, const std::string& rows) {
  Picture p{width, static_cast<std::uint32_t>(rows.size() / width), {}};
  for (const char c : rows) p.rgbx.insert(p.rgbx.end(), {static_cast<std::uint8_t>(c), 0, 0, 0});
  return p;
}

std::string rows_of(const Picture& p) {
  std::string out;
  for (std::size_t i = 0; i < p.rgbx.size(); i += 4) out += static_cast<char>(p.rgbx[i]);
  return out;
}

TEST(OutputPicture, TheBufferIsTurnedBackAsTheOutputShowsIt) {
  // An output's buffer as the compositor keeps it, 3 x 2:
  //   a b c
  //   d e f
  const Picture buffer = letters(3, "abcdef");
  struct Case {
    Turn turn;
    bool y_inverted;
    std::uint32_t width;
    std::string shown;
  };
  const Case cases[] = {
      {Turn::Normal, false, 3, "abcdef"},
      {Turn::Normal, true, 3, "defabc"},
      // An output turned a quarter: its buffer lies on its side.
      {Turn::By90, false, 2, "daebfc"},
      {Turn::By180, false, 3, "fedcba"},
      {Turn::By270, false, 2, "cfbead"},
      {Turn::Flipped, false, 3, "cbafed"},
      {Turn::Flipped90, false, 2, "adbecf"},
      {Turn::Flipped270, false, 2, "fcebda"},
      {Turn::By90, true, 2, "adbecf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.turn));
    SCOPED_TRACE(c.y_inverted);
    const Picture shown = as_shown(buffer, c.turn, c.y_inverted);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, 6 / c.width);
    EXPECT_EQ(rows_of(shown), c.shown);
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system::compositor
