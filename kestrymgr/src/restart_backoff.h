#pragma once

#include <chrono>
#include <deque>
#include <optional>

// When a desktop program that is kept running is started again after it ended: a back-off that
// starts at one second and doubles with every quick end, up to half a minute, so that a program
// that cannot start does not keep the machine busy; a program that ran for a minute starts over
// with the shortest delay. A program that ends five times within a minute is beyond what a
// restart can mend and is left ended. Pure: the caller brings the times.
namespace kestrymgr {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds c_restartFirstDelay{1};
inline constexpr std::chrono::seconds c_restartLongestDelay{30};
inline constexpr std::chrono::seconds c_restartSteadyRun{60};  // a run this long resets the delay
inline constexpr int c_restartEndLimit = 5;                    // ends within the window that stop it
inline constexpr std::chrono::seconds c_restartEndWindow{60};

class RestartBackoff {
 public:
  // The program, started at `startedAt`, ended at `endedAt`. Returns how long to wait before
  // starting it again, or nothing when this was its c_restartEndLimit-th end within
  // c_restartEndWindow: it is not to be started again.
  std::optional<std::chrono::seconds> Ended(SteadyTime startedAt, SteadyTime endedAt);

 private:
  std::chrono::seconds m_nextDelay = c_restartFirstDelay;
  std::deque<SteadyTime> m_recentEnds;  // oldest first, none older than the window
};

}  // namespace kestrymgr
