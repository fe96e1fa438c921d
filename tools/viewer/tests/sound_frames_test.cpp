#include "sound_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewer {
namespace {

// Frames whose samples cover both bytes and the sign: the low byte differs from the high one, and
// the extremes are there.
const std::vector<StereoFrame> c_frames = {
    {1, -1}, {0x1234, -0x1234}, {-32768, 32767}, {0x00ff, -0x0100}, {7, 0}};

std::vector<uint8_t> LittleEndianBytes(const std::vector<StereoFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const StereoFrame& frame : frames) {
    for (int16_t sample : {frame.left, frame.right}) {
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample)));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  return bytes;
}

// The same stream read in pieces of every kind: whole frames, single bytes, odd counts that cut
// samples and frames anywhere, one read of everything.
TEST(FrameAssembler, GivesTheSameFramesWhereverReadsCutTheStream) {
  const std::vector<uint8_t> stream = LittleEndianBytes(c_frames);
  const std::vector<std::vector<size_t>> cuts = {
      {4, 4, 4, 4, 4}, {1}, {3}, {5}, {7, 1, 2, 9, 1}, {2, 1, 6, 11}, {20},
  };
  for (const std::vector<size_t>& pieces : cuts) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    FrameAssembler assembler;
    std::vector<StereoFrame> frames;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
      const size_t count = std::min(pieces[i % pieces.size()], stream.size() - at);
      assembler.Feed(stream.data() + at, count, frames);
      at += count;
      EXPECT_EQ(frames.size(), at / c_bytesPerFrame) << "a frame is given as soon as its last byte came";
      EXPECT_EQ(assembler.HeldBytes(), at % c_bytesPerFrame);
    }
    EXPECT_EQ(frames, c_frames);
  }
}

TEST(FrameAssembler, HoldsAnOddTailUntilItsFrameIsWhole) {
  const std::vector<uint8_t> stream = LittleEndianBytes({{0x0102, 0x0304}, {-2, 5}});
  FrameAssembler assembler;
  std::vector<StereoFrame> frames;
  assembler.Feed(stream.data(), 7, frames);  // a frame and three bytes of the next
  EXPECT_EQ(frames, (std::vector<StereoFrame>{{0x0102, 0x0304}}));
  EXPECT_EQ(assembler.HeldBytes(), 3u);
  assembler.Feed(stream.data() + 7, 0, frames);  // an empty read changes nothing
  EXPECT_EQ(frames.size(), 1u);
  assembler.Feed(stream.data() + 7, 1, frames);
  EXPECT_EQ(frames, (std::vector<StereoFrame>{{0x0102, 0x0304}, {-2, 5}}));
  EXPECT_EQ(assembler.HeldBytes(), 0u);
}

}  // namespace
}  // namespace viewer
