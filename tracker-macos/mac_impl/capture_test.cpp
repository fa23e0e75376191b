#include "tracker-macos/mac_impl/capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/testing/pictures.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl::capture {
namespace {

using fake::FakeMacSystem;
using geometry::Rect;
using tracker_macos::testing::decode_jpeg;
using tracker_macos::testing::stripes;

template <typename F>
std::string logged(F action) {
  tracker_core::testing::TempFolder folder;
  tracker_core::log::set_stdout(false);
  EXPECT_TRUE(tracker_core::log::open_file(folder.file("capture.log")));
  action();
  tracker_core::log::close_file();
  tracker_core::log::set_stdout(true);
  std::ifstream in(folder.file("capture.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const auto SAME = [] { return true; };

struct CaptureTest : ::testing::Test {
  FakeMacSystem sys;

  CaptureTest() { ASKED = false; }

  void display(DisplayId id, PointRect bounds, Picture picture) {
    sys.add_display(id, bounds).picture = std::move(picture);
  }
  static Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return FakeMacSystem::solid(w, h, r, g, b);
  }
};

TEST_F(CaptureTest, TwoWideDisplaysSideBySideGiveOneHalvedPicture) {
  display(1, {0, 0, 2560, 1440}, solid(2560, 1440, 220, 30, 30));
  display(2, {2560, 0, 2560, 1440}, solid(2560, 1440, 30, 30, 220));
  const auto jpeg = screenshot(sys, {}, SAME);
  ASSERT_TRUE(jpeg);
  const auto picture = decode_jpeg(*jpeg);
  EXPECT_EQ(picture.width, 2560u);
  EXPECT_EQ(picture.height, 720u);
  EXPECT_NEAR(picture.at(640, 360)[0], 220, 6);
  EXPECT_NEAR(picture.at(640, 360)[2], 30, 6);
  EXPECT_NEAR(picture.at(1920, 360)[0], 30, 6);
  EXPECT_NEAR(picture.at(1920, 360)[2], 220, 6);
}

TEST_F(CaptureTest, TheCanvasIsScaledOnlyPastTheLongestSide) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  } cases[] = {{1440, 900, 1440, 900}, {2560, 1600, 2560, 1600}, {2561, 100, 2560, 100},
               {3000, 3840, 2000, 2560}, {16384, 1, 2560, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_size(c.width, c.height), std::make_pair(c.out_width, c.out_height)) << c.width << "x" << c.height;
  }
  display(1, {0, 0, 1440, 900}, solid(1440, 900, 0, 128, 0));
  const auto picture = decode_jpeg(*screenshot(sys, {}, SAME));
  EXPECT_EQ(picture.width, 1440u);
  EXPECT_EQ(picture.height, 900u);
}

TEST_F(CaptureTest, PrivateRectsArePixelatedAcrossDisplaysLeftOfTheMainOne) {
  // The main display at the origin, another one left of it.
  display(1, {0, 0, 1000, 800}, stripes(1000, 800));
  display(2, {-1000, 0, 1000, 800}, stripes(1000, 800));
  const Rect rects[] = {{-200, 100, 200, 400}};
  const auto picture = decode_jpeg(*screenshot(sys, rects, SAME));
  ASSERT_EQ(picture.width, 2000u);
  // On the canvas the rect lies at 800..1200; its last column of blocks is
  // 16 points wide. Every block averages whole stripes: one grey.
  EXPECT_LT(picture.spread({806, 106, 1194, 394}), 12);
  EXPECT_NEAR(picture.at(1000, 250)[0], 127, 8);
  EXPECT_GT(picture.spread({780, 200, 796, 210}), 150) << "left of the rect";
  EXPECT_GT(picture.spread({1204, 200, 1220, 210}), 150) << "right of the rect";
  EXPECT_GT(picture.spread({900, 80, 916, 96}), 150) << "above the rect";
}

TEST_F(CaptureTest, DisplaysFarApartMakeAMostlyBlackCanvas) {
  display(1, {0, 0, 400, 200}, solid(400, 200, 230, 20, 20));
  display(2, {15000, 9000, 400, 200}, solid(400, 200, 20, 230, 20));
  const auto picture = decode_jpeg(*screenshot(sys, {}, SAME));
  // 15400 x 9200 points scaled to 2560 wide.
  EXPECT_EQ(picture.width, 2560u);
  EXPECT_EQ(picture.height, 1529u);
  EXPECT_NEAR(picture.at(30, 15)[0], 230, 8);
  EXPECT_NEAR(picture.at(2540, 1515)[1], 230, 8);
  EXPECT_LT(picture.at(1280, 760)[0], 8);
}

TEST_F(CaptureTest, TheCanvasIsCutAt16384Points) {
  display(1, {0, 0, 100, 100}, solid(100, 100, 200, 200, 200));
  display(2, {20000, 0, 100, 100}, solid(100, 100, 200, 200, 200));
  const auto picture = decode_jpeg(*screenshot(sys, {}, SAME));
  EXPECT_EQ(picture.width, 2560u);
  EXPECT_EQ(picture.height, 16u);
}

TEST_F(CaptureTest, ADisplayThatDoesNotAnswerStaysBlack) {
  display(1, {0, 0, 800, 600}, solid(800, 600, 200, 200, 200));
  sys.add_display(2, {800, 0, 800, 600});  // no picture in time
  const auto picture = decode_jpeg(*screenshot(sys, {}, SAME));
  EXPECT_EQ(picture.width, 1600u);
  EXPECT_NEAR(picture.at(400, 300)[0], 200, 6);
  EXPECT_LT(picture.at(1200, 300)[0], 6);
}

TEST_F(CaptureTest, NoDisplaysOrNoAnswerGiveNothing) {
  EXPECT_FALSE(screenshot(sys, {}, SAME)) << "no displays";
  sys.add_display(1, {0, 0, 0, 900}).picture = solid(1, 1, 0, 0, 0);
  EXPECT_FALSE(screenshot(sys, {}, SAME)) << "an empty display";
  sys.add_display(2, {0, 0, 100, 100}).picture = solid(100, 100, 0, 0, 0);
  sys.shareable_answers = false;
  EXPECT_FALSE(screenshot(sys, {}, SAME)) << "no answer in time";
}

TEST_F(CaptureTest, APictureOfNothingIsNoScreenshot) {
  struct Case {
    const char* what;
    Picture picture;
    bool blank;
  };
  Picture last_lit = solid(64, 48, 0, 0, 0);
  last_lit.rgbx[last_lit.rgbx.size() - 2] = 1;  // blue, of the last pixel
  Picture spare_only = solid(64, 48, 0, 0, 0);
  for (std::size_t i = 3; i < spare_only.rgbx.size(); i += 4) spare_only.rgbx[i] = 255;
  const Case cases[] = {
      {"black", solid(64, 48, 0, 0, 0), true},
      {"black with the spare byte set", std::move(spare_only), true},
      {"no pixels", Picture{0, 0, {}}, true},
      {"fewer bytes than its size says", Picture{64, 48, std::vector<std::uint8_t>(16, 200)}, true},
      {"one lit pixel, the last", std::move(last_lit), false},
      {"dark grey", solid(64, 48, 2, 2, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(blank(c.picture), c.blank) << c.what;

  // Every display black: nothing is kept, however many there are.
  display(1, {0, 0, 800, 600}, solid(800, 600, 0, 0, 0));
  display(2, {800, 0, 800, 600}, solid(800, 600, 0, 0, 0));
  int asked = 0;
  EXPECT_FALSE(screenshot(sys, {}, [&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0) << "given up before the re-check";
  // One display that shows something makes a picture; the black one stays black.
  sys.displays[1].picture = solid(800, 600, 200, 200, 200);
  const auto jpeg = screenshot(sys, {}, SAME);
  ASSERT_TRUE(jpeg);
  const auto picture = decode_jpeg(*jpeg);
  EXPECT_LT(picture.at(400, 300)[0], 6);
  EXPECT_NEAR(picture.at(1200, 300)[0], 200, 6);
}

TEST_F(CaptureTest, WithoutScreenRecordingThePersonIsAskedOnce) {
  display(1, {0, 0, 100, 100}, solid(100, 100, 0, 0, 0));
  sys.allowed[Permission::ScreenRecording] = false;
  const std::string log = logged([&] {
    EXPECT_FALSE(screenshot(sys, {}, SAME));
    EXPECT_FALSE(screenshot(sys, {}, SAME));
  });
  EXPECT_EQ(sys.requested, (std::vector<Permission>{Permission::ScreenRecording}));
  EXPECT_NE(log.find("[tracker_macos::mac_impl::capture][WARN] Screen Recording isn't allowed: no screenshots until "
                     "the person allows it"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("WARN", log.find("WARN") + 1), std::string::npos) << log;
  for (const std::string& call : sys.journal()) EXPECT_NE(call, "capture_display");
}

TEST_F(CaptureTest, PrivateWindowsThatMovedSkipTheScreenshot) {
  display(1, {0, 0, 100, 100}, solid(100, 100, 90, 90, 90));
  display(2, {100, 0, 100, 100}, solid(100, 100, 90, 90, 90));
  int asked = 0;
  EXPECT_FALSE(screenshot(sys, {}, [&] {
    ++asked;
    // Asked once, after every display was captured.
    const auto journal = sys.journal();
    EXPECT_EQ(std::ranges::count(journal, "capture_display"), 2);
    return false;
  }));
  EXPECT_EQ(asked, 1);

  // Where the windows stand is looked at just before each display's picture;
  // windows seen away from their places stop the capture there.
  std::vector<std::size_t> captured_before;
  const auto placed_until = [&](std::size_t looks) {
    return [&, looks] {
      captured_before.push_back(std::size_t(std::ranges::count(sys.journal(), "capture_display")));
      return captured_before.size() < looks;
    };
  };
  sys.clear_journal();
  EXPECT_TRUE(screenshot(sys, {}, SAME, placed_until(3)));
  EXPECT_EQ(captured_before, (std::vector<std::size_t>{0, 1}));
  sys.clear_journal();
  captured_before.clear();
  const auto moved = screenshot(sys, {}, SAME, placed_until(2));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().why, Failure::Changed);
  EXPECT_EQ(std::ranges::count(sys.journal(), "capture_display"), 1) << "the second display isn't captured";
}

TEST(EncodeJpeg, AnEncoderErrorIsReturnedAndTheProgramGoesOn) {
  // Wider than the format allows.
  const Image wide{70000, 1, std::vector<std::uint8_t>(70000 * 3)};
  const auto bad = encode_jpeg(wide, JPEG_QUALITY);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("65500"), std::string::npos) << bad.error();

  const Image small{3, 2, std::vector<std::uint8_t>(3 * 2 * 3, 90)};
  const auto good = encode_jpeg(small, JPEG_QUALITY);
  ASSERT_TRUE(good);
  const auto back = decode_jpeg(*good);
  EXPECT_EQ(back.width, 3u);
  EXPECT_NEAR(back.at(2, 1)[1], 90, 3);

  EXPECT_FALSE(encode_jpeg(Image{10, 10, std::vector<std::uint8_t>(10)}, JPEG_QUALITY)) << "too few pixels";
}

TEST(Resize, TheTriangleFilterKeepsFlatAreasAndAveragesEdges) {
  geometry::Canvas canvas(8, 2);
  canvas.place(FakeMacSystem::solid(4, 2, 200, 100, 0), 0, 0);  // the right half stays black
  const Image half = resize(canvas, 4, 1);
  ASSERT_EQ(half.rgb.size(), 12u);
  EXPECT_EQ(half.rgb[0], 200) << "all its taps on the colour";
  EXPECT_EQ(half.rgb[1], 100);
  EXPECT_EQ(half.rgb[9], 0) << "all its taps on black";
  EXPECT_GT(half.rgb[3], 100) << "more on the colour than off it";
  EXPECT_LT(half.rgb[3], 200);
  EXPECT_GT(half.rgb[6], 0);
  EXPECT_LT(half.rgb[6], 100);
  EXPECT_EQ(int{half.rgb[3]} + half.rgb[6], 200) << "the edge is shared evenly";
}

}  // namespace
}  // namespace tracker_macos::mac_impl::capture
