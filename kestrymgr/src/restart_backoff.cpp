/*
 * Turns each end of a program into the wait before its next start, or into none.
 */
#include "restart_backoff.h"

#include <algorithm>

namespace kestrymgr {

std::optional<std::chrono::seconds> RestartBackoff::Ended(SteadyTime startedAt, SteadyTime endedAt) {
  if (endedAt - startedAt >= c_restartSteadyRun) m_nextDelay = c_restartFirstDelay;
  while (!m_recentEnds.empty() && endedAt - m_recentEnds.front() >= c_restartEndWindow) {
    m_recentEnds.pop_front();
  }
  m_recentEnds.push_back(endedAt);
  // Instant ends at 0, 1, 3, 7 and 15 s get 1, 2, 4 and 8 s, then nothing.
  if (static_cast<int>(m_recentEnds.size()) >= c_restartEndLimit) return std::nullopt;
  const std::chrono::seconds delay = m_nextDelay;
  m_nextDelay = std::min(2 * delay, c_restartLongestDelay);
  return delay;
}

}  // namespace kestrymgr
