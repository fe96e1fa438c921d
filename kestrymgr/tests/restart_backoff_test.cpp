/*
 * Replays the runs of a restarted program against RestartBackoff on a made-up clock, so minutes of
 * waiting take no real time. Each table row pairs a run's length with the delay expected after it,
 * and Delays feeds the lengths in and collects the answers for comparison.
 */
#include "restart_backoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using kestrymgr::RestartBackoff;
using kestrymgr::SteadyTime;
using std::chrono::seconds;

// One run of a kept program: how long it ran, and what the back-off then says (0: give up).
struct ProgramRun {
  int ranSeconds;
  int delay;
};

// Plays the runs one after another, each starting when the delay before it has passed.
std::vector<int> Delays(const std::vector<ProgramRun>& runs) {
  RestartBackoff backoff;
  SteadyTime start{};
  std::vector<int> delays;
  for (const ProgramRun& run : runs) {
    const SteadyTime end = start + seconds(run.ranSeconds);
    const std::optional<seconds> delay = backoff.Ended(start, end);
    // An empty answer means no restart and is written as 0; the play stops there, so rows after a
    // give-up would fail the comparison.
    delays.push_back(delay ? static_cast<int>(delay->count()) : 0);
    if (!delay) break;
    start = end + *delay;
  }
  return delays;
}

TEST(RestartBackoff, DoublesUpToHalfAMinuteStartsOverAfterAMinuteAndGivesUpAfterFiveQuickEnds) {
  struct Case {
    const char* what;
    std::vector<ProgramRun> runs;
  };
  // In the 12 s case the ends fall at 12, 25, 39, 55 and 75 s. The fifth comes 63 s after the
  // first, so a 16 s delay follows instead of giving up.
  const Case cases[] = {
      {"ends at once: started after 1, 2, 4 and 8 s, then left ended",
       {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 0}}},
      {"runs 20 s each time: never five ends in a minute, the delay stops at 30 s",
       {{20, 1}, {20, 2}, {20, 4}, {20, 8}, {20, 16}, {20, 30}, {20, 30}}},
      {"a run of a minute starts the delays over", {{0, 1}, {0, 2}, {0, 4}, {60, 1}, {0, 2}}},
      {"a run just short of a minute does not", {{0, 1}, {0, 2}, {0, 4}, {59, 8}}},
      {"five ends within 55 s: left ended", {{10, 1}, {10, 2}, {10, 4}, {10, 8}, {10, 0}}},
      {"five ends within 63 s: the oldest is out of the window",
       {{12, 1}, {12, 2}, {12, 4}, {12, 8}, {12, 16}, {12, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> expected;
    for (const ProgramRun& run : c.runs) expected.push_back(run.delay);
    EXPECT_EQ(Delays(c.runs), expected);
  }
}

}  // namespace
