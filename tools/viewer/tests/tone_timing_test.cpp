#include "tone_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewer {
namespace {

std::vector<StereoFrame> Levels(const std::vector<int>& lefts, const std::vector<int>& rights = {}) {
  std::vector<StereoFrame> frames;
  for (size_t i = 0; i < lefts.size(); ++i) {
    frames.push_back(
        {static_cast<int16_t>(lefts[i]), static_cast<int16_t>(i < rights.size() ? rights[i] : 0)});
  }
  return frames;
}

TEST(OnsetDetector, FindsLoudFramesAfterEnoughQuietAcrossScans) {
  OnsetDetector detector(/*threshold=*/100, /*quiet=*/3);
  std::vector<size_t> onsets;
  // Loud at the start: it began before; then three quiet frames and an onset; one quiet frame is
  // not enough; a negative sample is as loud as a positive one.
  detector.Scan(Levels({200, 300, 0, 99, -99, 150, 160, 0, 120, 0, 0}).data(), 11, onsets);
  EXPECT_EQ(onsets, (std::vector<size_t>{5}));
  // The quiet stretch goes on into the next read; the right channel counts too.
  onsets.clear();
  const auto frames = Levels({0, 0, 0}, {0, -100, 0});
  detector.Scan(frames.data(), frames.size(), onsets);
  EXPECT_EQ(onsets, (std::vector<size_t>{1}));
}

TEST(PairTones, PairsEachStartWithTheFirstOnsetAfterItWithinTheLongestDelay) {
  using std::chrono::milliseconds;
  const WallClock::time_point t0{};
  auto at = [&](int ms) { return t0 + milliseconds(ms); };
  struct Case {
    const char* name;
    std::vector<int> starts;
    std::vector<int> onsets;
    std::vector<double> arrivedMs;
    size_t missed;
  };
  const Case cases[] = {
      {"every tone found", {1000, 2000, 3000}, {1080, 2090, 3070}, {80, 90, 70}, 0},
      {"sounds before a tone are passed over", {1000, 2000}, {500, 1080, 1500, 2090}, {80, 90}, 0},
      {"a tone never found", {1000, 2000, 3000}, {1080, 3070}, {80, 70}, 1},
      {"an onset later than the longest delay belongs to no tone", {1000, 2000}, {1080, 2700}, {80}, 1},
      {"a tone missed leaves the next tone's onset to the next tone",
       {1000, 1400, 1800},
       {1450, 1880},
       {50, 80},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WallClock::time_point> starts;
    for (int ms : c.starts) starts.push_back(at(ms));
    std::vector<ToneOnset> onsets;
    for (int ms : c.onsets) onsets.push_back({at(ms), 30.0});
    const ToneDelays delays = PairTones(starts, onsets, milliseconds(500));
    EXPECT_EQ(delays.arrivedMs, c.arrivedMs);
    EXPECT_EQ(delays.missed, c.missed);
    ASSERT_EQ(delays.heardMs.size(), c.arrivedMs.size());
    for (size_t i = 0; i < c.arrivedMs.size(); ++i) EXPECT_EQ(delays.heardMs[i], c.arrivedMs[i] + 30.0);
  }
}

}  // namespace
}  // namespace viewer
