/*
 * Feeds a DesktopFrame tiny pictures whose bytes tell each pixel's place and the update that
 * brought it, then compares whole pictures taken back out. Single-threaded tests call Update and
 * take the result in turn, to pin down merging, clipping and arrival times; the last one runs a
 * writer thread against a polling reader.
 */
#include "desktop_frame.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace viewer {
namespace {

// A 4 x 3 desktop whose pixel (x, y) holds the bytes x, y, tag, 255.
std::vector<uint8_t> Desktop(uint8_t tag) {
  std::vector<uint8_t> pixels;
  for (uint8_t y = 0; y < 3; ++y) {
    for (uint8_t x = 0; x < 4; ++x) pixels.insert(pixels.end(), {x, y, tag, 255});
  }
  return pixels;
}

// Stays empty when the callback is not run, which the polling loop in the last test relies on.
std::vector<uint8_t> Take(DesktopFrame& frame) {
  std::vector<uint8_t> got;
  frame.TakeIfChanged([&](const uint8_t* rgba, int width, int height, Clock::time_point) {
    got.assign(rgba, rgba + width * height * 4);
  });
  return got;
}

TEST(DesktopFrame, ChangedRectanglesAreMergedIntoOnePicture) {
  DesktopFrame frame;
  EXPECT_FALSE(frame.TakeIfChanged([](const uint8_t*, int, int, Clock::time_point) {}));

  std::vector<uint8_t> first = Desktop(1);
  frame.Update(first.data(), 16, 4, 3, 2, 1, 1, 1);  // a new size takes the whole picture
  EXPECT_EQ(Take(frame), first);
  EXPECT_FALSE(frame.TakeIfChanged([](const uint8_t*, int, int, Clock::time_point) {}));

  std::vector<uint8_t> second = Desktop(2);
  frame.Update(second.data(), 16, 4, 3, 1, 0, 2, 1);  // pixels (1, 0) and (2, 0)
  frame.Update(second.data(), 16, 4, 3, 3, 2, 5, 5);  // reaches past the desktop: (3, 2) only
  std::vector<uint8_t> expected = first;
  // A pixel's index is y * 4 + x, so (3, 2) is 11; its byte 2 is the tag.
  for (int pixel : {1, 2, 11}) expected[pixel * 4 + 2] = 2;
  EXPECT_EQ(Take(frame), expected);
}

TEST(DesktopFrame, RectanglesOutsideTheDesktopChangeNothing) {
  DesktopFrame frame;
  std::vector<uint8_t> first = Desktop(1), second = Desktop(2);
  frame.Update(first.data(), 16, 4, 3, 0, 0, 4, 3);
  Take(frame);
  // This one ends at -5, short of the desktop; the next starts at x = 4, just past the last
  // column; the third has a negative width.
  frame.Update(second.data(), 16, 4, 3, -10, -10, 5, 5);
  frame.Update(second.data(), 16, 4, 3, 4, 0, 3, 3);
  frame.Update(second.data(), 16, 4, 3, 0, 0, -3, 2);
  EXPECT_EQ(Take(frame), first);
}

TEST(DesktopFrame, ArrivalIsTheOldestChangeNotYetTaken) {
  DesktopFrame frame;
  std::vector<uint8_t> pixels = Desktop(1);
  Clock::time_point before = Clock::now();
  frame.Update(pixels.data(), 16, 4, 3, 0, 0, 4, 3);
  Clock::time_point between = Clock::now();
  frame.Update(pixels.data(), 16, 4, 3, 0, 0, 1, 1);
  Clock::time_point arrived{};
  frame.TakeIfChanged([&](const uint8_t*, int, int, Clock::time_point at) { arrived = at; });
  EXPECT_GE(arrived, before);
  // The second update came after `between`, so only the first one's time can pass here.
  EXPECT_LE(arrived, between);
}

TEST(DesktopFrame, APictureIsNeverTakenHalfWritten) {
  // The RDP thread writes whole desktops tagged 1, 2, 3...; every picture the drawing thread
  // takes meanwhile must be one of them entirely.
  DesktopFrame frame;
  std::thread writer([&] {
    for (uint8_t tag = 1; tag <= 200; ++tag) {
      std::vector<uint8_t> pixels = Desktop(tag);
      frame.Update(pixels.data(), 16, 4, 3, 0, 0, 4, 3);
    }
  });
  uint8_t last = 0;
  while (last < 200) {
    std::vector<uint8_t> got = Take(frame);
    if (got.empty()) continue;
    uint8_t tag = got[2];
    EXPECT_EQ(got, Desktop(tag));
    // Pictures may be skipped, but none comes twice or out of order. The loop still ends, as
    // nothing overwrites the picture tagged 200.
    EXPECT_GT(tag, last);
    last = tag;
  }
  writer.join();
}

}  // namespace
}  // namespace viewer
