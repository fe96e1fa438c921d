/*
 * Finds where tones begin in a stream and measures how long after its start each one arrived. Scan
 * reports a loud frame that ends a long enough quiet run, and PairTones matches such onsets to
 * starts in one forward pass, so both lists must be in time order. ToneLog gathers the two lists
 * under one mutex, so they may come from different threads.
 */
#include "tone_timing.h"

#include <algorithm>
#include <cstdlib>

namespace viewer {

// Onsets are indexes into this call's frames, while the quiet run carries over from one call to
// the next.
void OnsetDetector::Scan(const StereoFrame* frames, size_t count, std::vector<size_t>& onsets) {
  for (size_t i = 0; i < count; ++i) {
    // Samples widen to int before abs, so -32768 gives 32768 without overflow.
    const bool loud = std::abs(frames[i].left) >= m_threshold || std::abs(frames[i].right) >= m_threshold;
    if (!loud) {
      ++m_quietRun;
      continue;
    }
    if (m_quietRun >= m_quiet) onsets.push_back(i);
    m_quietRun = 0;
  }
}

ToneDelays PairTones(const std::vector<WallClock::time_point>& starts, const std::vector<ToneOnset>& onsets,
                     std::chrono::milliseconds longest) {
  ToneDelays delays;
  size_t next = 0;  // the first onset not yet paired or passed over
  for (size_t i = 0; i < starts.size(); ++i) {
    const WallClock::time_point start = starts[i];
    // A start's window also closes at the next start. With starts at 1000 and 1400 ms and a
    // longest delay of 500, an onset at 1450 is left for the second, giving 50 ms and one missed.
    const WallClock::time_point until =
        i + 1 < starts.size() ? std::min(starts[i + 1], start + longest) : start + longest;
    while (next < onsets.size() && onsets[next].arrived < start) ++next;
    if (next < onsets.size() && onsets[next].arrived <= until) {
      const double arrived_ms =
          std::chrono::duration<double, std::milli>(onsets[next].arrived - start).count();
      delays.arrivedMs.push_back(arrived_ms);
      delays.heardMs.push_back(arrived_ms + onsets[next].untilHeardMs);
      ++next;
    } else {
      ++delays.missed;
    }
  }
  return delays;
}

void ToneLog::AddStart(WallClock::time_point at) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_starts.push_back(at);
}

void ToneLog::AddOnset(const ToneOnset& onset) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_onsets.push_back(onset);
}

size_t ToneLog::Starts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_starts.size();
}

ToneDelays ToneLog::Delays(std::chrono::milliseconds longest) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PairTones(m_starts, m_onsets, longest);
}

}  // namespace viewer
