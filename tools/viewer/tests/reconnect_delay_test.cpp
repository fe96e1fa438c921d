/*
 * Checks that successive Next() calls give waits of 1, 2, 4 and then a steady 8, that Tries()
 * counts those calls, and that Connected() takes both back to the start.
 */
#include "reconnect_delay.h"

#include <gtest/gtest.h>

#include <vector>

namespace viewer {
namespace {

std::vector<long> Delays(ReconnectDelay& delay, int count) {
  std::vector<long> delays;
  for (int i = 0; i < count; ++i) delays.push_back(static_cast<long>(delay.Next().count()));
  return delays;
}

TEST(ReconnectDelay, DoublesUpToEightSecondsAndStartsOverOnceConnected) {
  ReconnectDelay delay;
  EXPECT_EQ(Delays(delay, 6), (std::vector<long>{1, 2, 4, 8, 8, 8}));
  EXPECT_EQ(delay.Tries(), 6);
  delay.Connected();
  EXPECT_EQ(delay.Tries(), 0);
  EXPECT_EQ(Delays(delay, 2), (std::vector<long>{1, 2}));
}

}  // namespace
}  // namespace viewer
