/*
 * Checks the tray icon at its three stages: the pixel size worked out from the display's scale,
 * the RGBA buffer drawn at a given size, and the PNG encoded from that buffer. Drawn images are
 * read back through pixel, while a refused size shows as an empty result and a logged warning.
 */
#include "platform/icon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_print.h"

namespace tessary::platform::icon {
namespace {

using ::testing::ElementsAre;

TEST(IconTest, TheSizeFollowsTheScaleFactor) {
  EXPECT_EQ(size_for_scale(1), 22);
  EXPECT_EQ(size_for_scale(2), 44);
  EXPECT_EQ(size_for_scale(3), 66);
  // A scale of zero or less gives 0, the size at which tray_icon draws nothing.
  EXPECT_EQ(size_for_scale(0), 0);
  EXPECT_EQ(size_for_scale(-1), 0);
}

// Rows follow one another with four bytes a pixel, so at size 22 the pixel (11, 11) starts at byte
// (11 * 22 + 11) * 4 = 1012. The coordinates are not checked and must lie inside the image.
std::array<std::uint8_t, 4> pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconTest, TheIconIsDrawnAtTheSizeAskedFor) {
  for (int size : {16, 22, 44, 256}) {
    std::optional<Image> image = tray_icon(size);
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(image->size, size);
    ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(size) * size * 4);
    // Transparent corners, the dark "T" in the middle, gold around it.
    EXPECT_EQ(pixel(*image, 0, 0)[3], 0) << size;
    EXPECT_EQ(pixel(*image, size / 2, size / 2), (std::array<std::uint8_t, 4>{0x1b, 0x1a, 0x17, 0xff}))
        << size;
    // Integer division gives row 17 at size 22 and row 12 at size 16, below the letter.
    EXPECT_EQ(pixel(*image, size / 2, size * 19 / 24), (std::array<std::uint8_t, 4>{0xc4, 0xa7, 0x5e, 0xff}))
        << size;
  }
}

TEST(IconTest, ASizeThatCannotBeDrawnIsAWarningAndNothing) {
  log::Capture capture;
  EXPECT_FALSE(tray_icon(0));
  EXPECT_FALSE(tray_icon(kLargestIcon + 1));
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::platform::icon] the program's icon at 0px could not be loaded: there "
                  "is nothing to draw at that size",
                  "[WARN][tessary_lib::platform::icon] the program's icon at 1025px could not be loaded: "
                  "that size is larger than any tray shows"));
}

TEST(IconTest, ThePngHoldsTheImage) {
  std::optional<Image> image = tray_icon(44);
  ASSERT_TRUE(image);
  IoResult<std::vector<std::uint8_t>> bytes = png(*image);
  ASSERT_TRUE(bytes);
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the reads below stay inside
  // the vector.
  ASSERT_GT(bytes->size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes->begin()));
  auto big_endian = [&](std::size_t at) {
    return (*bytes)[at] << 24 | (*bytes)[at + 1] << 16 | (*bytes)[at + 2] << 8 | (*bytes)[at + 3];
  };
  EXPECT_EQ(big_endian(16), 44);  // IHDR width
  EXPECT_EQ(big_endian(20), 44);  // and height

  // A 4 by 4 image needs 64 bytes, so a buffer of 10 is refused.
  EXPECT_FALSE(png(Image{4, std::vector<std::uint8_t>(10)}));
}

}  // namespace
}  // namespace tessary::platform::icon
