#include "playout_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewer {
namespace {

// Small limits, in frames, so that every rule shows in a few of them.
constexpr PlayoutLimits c_limits{/*capacity=*/10,     /*startFill=*/2, /*startStep=*/1,
                                 /*startFillMost=*/4, /*calm=*/6,      /*standingLimit=*/4,
                                 /*standingKeep=*/2,  /*window=*/6};

// Frames that say where they came from: sound frame n is {n, -n}; silence is {0, 0}.
std::vector<StereoFrame> Sound(int first, int count) {
  std::vector<StereoFrame> frames;
  for (int n = first; n < first + count; ++n)
    frames.push_back({static_cast<int16_t>(n), static_cast<int16_t>(-n)});
  return frames;
}

std::vector<StereoFrame> Silence(int count) { return std::vector<StereoFrame>(static_cast<size_t>(count)); }

void Push(PlayoutBuffer& buffer, const std::vector<StereoFrame>& frames) {
  buffer.Push(frames.data(), frames.size());
}

std::vector<StereoFrame> TakeAll(PlayoutBuffer& buffer) {
  std::vector<StereoFrame> frames(buffer.Size());
  frames.resize(buffer.TakeAvailable(frames.data(), frames.size()));
  return frames;
}

// Takes one block; its frames, or none when the buffer gave none.
std::vector<StereoFrame> TakeBlock(PlayoutBuffer& buffer, size_t count) {
  std::vector<StereoFrame> frames(count);
  if (!buffer.TakeBlock(frames.data(), count)) frames.clear();
  return frames;
}

TEST(PlayoutBuffer, DropsTheOldestWhenABurstWouldOverflowIt) {
  struct Case {
    const char* name;
    std::vector<int> bursts;  // sound frames pushed, numbered on from 1
    int firstKept;            // the oldest frame still waiting afterwards
    uint64_t droppedFrames, drops;
  };
  const Case cases[] = {
      {"fits", {4, 6}, 1, 0, 0},
      {"overflows by two", {6, 6}, 3, 2, 1},
      {"each burst overflows", {8, 4, 4}, 7, 6, 2},
      {"a burst larger than the buffer keeps its newest", {3, 14}, 8, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutBuffer buffer(c_limits, Pace::AsItComes);
    int next = 1;
    for (int count : c.bursts) {
      Push(buffer, Sound(next, count));
      next += count;
    }
    EXPECT_EQ(TakeAll(buffer), Sound(c.firstKept, next - c.firstKept));
    EXPECT_EQ(buffer.Counts().droppedFrames, c.droppedFrames);
    EXPECT_EQ(buffer.Counts().drops, c.drops);
  }
}

TEST(PlayoutBuffer, SilenceAtTheFrontDoesNotWaitForASteadyPlayer) {
  PlayoutBuffer steady(c_limits, Pace::Steady);
  Push(steady, Silence(8));
  EXPECT_EQ(steady.Size(), c_limits.startFill) << "a burst of silence is cut to the start fill";
  Push(steady, Sound(1, 3));
  EXPECT_EQ(TakeBlock(steady, 3), Sound(1, 3)) << "sound after silence comes next";
  Push(steady, Sound(4, 2));
  Push(steady, Silence(3));
  Push(steady, Sound(6, 1));
  EXPECT_EQ(steady.Size(), 6u) << "silence behind sound waits its turn";
  EXPECT_EQ(steady.Counts().skippedSilence, 8u);
  EXPECT_EQ(steady.Counts().drops, 0u) << "skipped silence is no drop";

  // What goes to a file keeps every frame it can hold.
  PlayoutBuffer file(c_limits, Pace::AsItComes);
  Push(file, Silence(8));
  EXPECT_EQ(file.Size(), 8u);
}

TEST(PlayoutBuffer, StartsAtTheStartFillAndCountsOnlyGapsInSound) {
  PlayoutBuffer buffer(c_limits, Pace::Steady);
  Push(buffer, Sound(1, 1));
  EXPECT_TRUE(TakeBlock(buffer, 1).empty()) << "playback waits for the start fill";
  Push(buffer, Sound(2, 2));
  EXPECT_EQ(TakeBlock(buffer, 1), Sound(1, 1));
  EXPECT_EQ(TakeBlock(buffer, 2), Sound(2, 2));
  EXPECT_TRUE(TakeBlock(buffer, 2).empty());
  EXPECT_EQ(buffer.Counts().underruns, 1u) << "sound ran dry: a gap";
  Push(buffer, Sound(4, 1));
  EXPECT_TRUE(TakeBlock(buffer, 1).empty()) << "after running dry, it waits for the start fill again";

  // Running dry after silence, or at the end of the stream, is no gap.
  PlayoutBuffer quiet(c_limits, Pace::Steady);
  Push(quiet, Silence(2));
  EXPECT_EQ(TakeBlock(quiet, 2), Silence(2));
  EXPECT_TRUE(TakeBlock(quiet, 2).empty());
  Push(quiet, Sound(1, 2));
  EXPECT_EQ(TakeBlock(quiet, 2), Sound(1, 2));
  quiet.StreamEnded();
  EXPECT_TRUE(TakeBlock(quiet, 2).empty());
  EXPECT_EQ(quiet.Counts().underruns, 0u);
}

TEST(PlayoutBuffer, UnderrunsRaiseTheStartFillAndCalmLowersItAgain) {
  PlayoutBuffer buffer(c_limits, Pace::Steady);
  // Four frames of sound played in blocks of two, and then a block that finds the buffer dry.
  auto run_dry = [&buffer] {
    Push(buffer, Sound(1, 4));
    while (!TakeBlock(buffer, 2).empty()) {
    }
  };
  const size_t after_underruns[] = {3, 4, 4};
  for (size_t expected : after_underruns) {
    run_dry();
    EXPECT_EQ(buffer.StartFill(), expected) << "one step up for each gap, to the most";
  }
  EXPECT_EQ(buffer.Counts().underruns, 3u);
  Push(buffer, Sound(1, 3));
  EXPECT_TRUE(TakeBlock(buffer, 2).empty()) << "playback waits for the raised start fill";
  TakeAll(buffer);
  Push(buffer, Silence(8));
  EXPECT_EQ(buffer.Size(), 4u) << "silence is cut to the raised start fill";
  TakeAll(buffer);

  // Every six frames played without a gap take a step back down, to the first start fill.
  const size_t after_calm[] = {3, 2, 2};
  for (size_t expected : after_calm) {
    Push(buffer, Sound(1, 6));
    for (int played = 0; played < 6; played += 2) EXPECT_FALSE(TakeBlock(buffer, 2).empty());
    EXPECT_EQ(buffer.StartFill(), expected);
  }
  EXPECT_EQ(buffer.Counts().underruns, 3u);
}

TEST(PlayoutBuffer, CutsALagThatStaysButNotBursts) {
  // A lag: six frames wait, and as many come as are played, so it never shrinks. After a window
  // of six frames played, the oldest go until the standing keep of two remains.
  PlayoutBuffer lagging(c_limits, Pace::Steady);
  Push(lagging, Sound(1, 8));
  int next = 9;
  for (int played = 0; played < 6; played += 2, next += 2) {
    EXPECT_FALSE(TakeBlock(lagging, 2).empty());
    Push(lagging, Sound(next, 2));
  }
  EXPECT_EQ(lagging.Size(), 4u) << "the lowest fill in the window was 6: 4 frames cut";
  EXPECT_EQ(lagging.Counts().droppedFrames, 4u);
  EXPECT_EQ(TakeBlock(lagging, 2), Sound(next - 4, 2)) << "the oldest went; the newest play on";

  // Bursts: the buffer fills and empties again; what waits in between is no lag.
  PlayoutBuffer bursty(c_limits, Pace::Steady);
  for (int burst = 0, n = 1; burst < 6; ++burst) {
    Push(bursty, Sound(n, 6));
    n += 6;
    for (int played = 0; played < 6; played += 2) EXPECT_FALSE(TakeBlock(bursty, 2).empty());
  }
  EXPECT_EQ(bursty.Counts().drops, 0u);
  EXPECT_EQ(bursty.Counts().underruns, 0u);
}

}  // namespace
}  // namespace viewer
