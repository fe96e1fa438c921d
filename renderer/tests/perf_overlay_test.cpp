#include "perf_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "overlay_reader.h"
#include "render_context.h"

namespace renderer {
namespace {

constexpr unsigned int kWhite = 0xFFFFFFFF;
constexpr unsigned int kImage = 0x80402010;

struct TextCase {
  double fps;
  int64_t frames;
  int width, height;
  const char* expect;
};

constexpr TextCase kTextCases[] = {
    {30000.0 / 990, 90, 1920, 1080, "FPS: 30.3 | Frames: 90 | Res: 1920x1080"},
    {0.0, 0, 0, 480, "FPS: 0.0 | Frames: 0 | Res: 0x480"},
    {30000.0, 30, 640, 40, "FPS: 30000.0 | Frames: 30 | Res: 640x40"},
    {60.0, 1234567890123, -1, 7, "FPS: 60.0 | Frames: 1234567890123 | Res: -1x7"},
    {29.96, 60, 8, 8, "FPS: 30.0 | Frames: 60 | Res: 8x8"},
};

TEST(PerfOverlayText, ShowsRateFramesAndResolution) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(PerfOverlayText(c.fps, c.frames, c.width, c.height), c.expect);
  }
}

// A context over no window, used only for its drawing methods.
struct Canvas {
  Canvas(int width, int height)
      : width(width), height(height), pixels(static_cast<size_t>(width) * height, kImage) {}
  unsigned int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  RenderContext context{nullptr};
  int width, height;
  std::vector<unsigned int> pixels;
};

TEST(PerfOverlay, DrawsTheLineAtItsPlaceOverTheImage) {
  Canvas canvas(500, 60);
  canvas.context.width = 1920;
  canvas.context.frameCount = 90;
  canvas.context.currentFps = 30000.0 / 990;
  canvas.context.drawPerfOverlay(canvas.pixels.data(), canvas.width, canvas.height);

  EXPECT_EQ(testing::ReadOverlayLine(canvas.pixels.data(), canvas.width, canvas.width, canvas.height),
            "FPS: 30.3 | Frames: 90 | Res: 1920x60");
  // 'F' at x = 10: its top bar is row 4 of the glyph, columns 0..6; column 7 keeps the image.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(canvas.At(10 + k, 34), kWhite);
  EXPECT_EQ(canvas.At(17, 34), kImage);
  EXPECT_EQ(canvas.At(13, 36), kImage);  // between the strokes of 'F'
  // Nothing above the line, left of it or below it.
  for (int x = 0; x < canvas.width; ++x) {
    for (int y : {0, 29, 46, 59}) ASSERT_EQ(canvas.At(x, y), kImage) << x << "," << y;
  }
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < 10; ++x) ASSERT_EQ(canvas.At(x, y), kImage) << x << "," << y;
  }
}

TEST(PerfOverlay, CharactersOutsideThePrintableRangeTakeABlankPlace) {
  Canvas canvas(60, 50);
  canvas.context.drawChar(canvas.pixels.data(), canvas.width, canvas.height, '\x07', 10, 30);
  canvas.context.drawChar(canvas.pixels.data(), canvas.width, canvas.height, static_cast<char>(0xE9), 20, 30);
  for (unsigned int pixel : canvas.pixels) ASSERT_EQ(pixel, kImage);
}

TEST(DrawChar, ClipsAtTheRightEdge) {
  // '0' row 4 is 0x7C: columns 1..5. Drawn at x = 7 in a 10-wide buffer only columns 7..9 exist.
  Canvas canvas(10, 20);
  canvas.context.drawChar(canvas.pixels.data(), canvas.width, canvas.height, '0', 7, 0);
  EXPECT_EQ(canvas.At(7, 4), kImage);  // glyph column 0
  EXPECT_EQ(canvas.At(8, 4), kWhite);  // glyph column 1
  EXPECT_EQ(canvas.At(9, 4), kWhite);  // glyph column 2, at width - 1
  EXPECT_EQ(canvas.At(0, 5), kImage);  // nothing wrapped onto the next row
  // A character at or beyond the edge paints nothing.
  Canvas beyond(10, 20);
  beyond.context.drawChar(beyond.pixels.data(), beyond.width, beyond.height, '8', 10, 0);
  beyond.context.drawChar(beyond.pixels.data(), beyond.width, beyond.height, '8', 400, 0);
  for (unsigned int pixel : beyond.pixels) ASSERT_EQ(pixel, kImage);
}

TEST(DrawChar, ClipsAtTheBottomEdge) {
  // A 40-row buffer: of a line at row 30 only glyph rows 0..9 fit. '8' has ink in rows 4..10,
  // so rows 34..39 are painted and row 10 of the glyph is not.
  Canvas canvas(20, 40);
  canvas.context.drawChar(canvas.pixels.data(), canvas.width, canvas.height, '8', 10, 30);
  EXPECT_EQ(canvas.At(11, 34), kWhite);  // row 4: 0x7C
  EXPECT_EQ(canvas.At(10, 39), kWhite);  // row 9: 0xC6
  Canvas below(20, 40);
  below.context.drawChar(below.pixels.data(), below.width, below.height, '8', 10, 40);
  for (unsigned int pixel : below.pixels) ASSERT_EQ(pixel, kImage);
}

TEST(PerfOverlay, NarrowBufferCutsTheLine) {
  // 45 columns: 'F', 'P', 'S' at x = 10, 20, 30 fit; ':' at x = 40 is cut after column 44; the
  // rest of the line (x >= 50) paints nothing.
  Canvas canvas(45, 50);
  canvas.context.currentFps = 60.0;
  canvas.context.drawPerfOverlay(canvas.pixels.data(), canvas.width, canvas.height);
  EXPECT_EQ(testing::ReadOverlayLine(canvas.pixels.data(), canvas.width, canvas.width, canvas.height), "FPS");
  // ':' rows 5 and 6 are 0x18, glyph columns 3 and 4: buffer columns 43 and 44.
  for (int x = 40; x < 45; ++x) EXPECT_EQ(canvas.At(x, 35), x >= 43 ? kWhite : kImage) << x;
}

}  // namespace
}  // namespace renderer
