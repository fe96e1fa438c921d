/*
 * Keeps a queue of stereo frames between a bursty producer and a consumer. Push appends at the
 * back and trims the oldest frames to the capacity; a steady player drains the front with
 * TakeBlock, which also adapts the start fill and cuts standing lag. TakeAvailable does none of
 * that. Frames discarded on either path go through CountDropped, which separates silence from lost
 * sound.
 */
#include "playout_buffer.h"

#include <algorithm>

namespace viewer {
namespace {

bool Silent(const StereoFrame& frame) { return frame.left == 0 && frame.right == 0; }

template <typename Frames>
size_t SilentFrames(Frames begin, Frames end) {
  return static_cast<size_t>(std::count_if(begin, end, Silent));
}

}  // namespace

PlayoutLimits PlayoutLimits::ForRate(int rate) {
  auto ms = [rate](size_t milliseconds) { return static_cast<size_t>(rate) * milliseconds / 1000; };
  return {ms(500), ms(20), ms(10), ms(50), ms(60000), ms(100), ms(50), ms(2000)};
}

void PlayoutBuffer::Push(const StereoFrame* frames, size_t count) {
  // Only the newest frames, of those waiting and this burst, fit.
  const size_t overflow =
      m_frames.size() + count > m_limits.capacity ? m_frames.size() + count - m_limits.capacity : 0;
  // With a capacity of 24000, 100 frames waiting and a burst of 30000, the overflow is 6100: all
  // 100 waiting frames go, then the first 6000 of the burst.
  if (overflow > 0) {
    const size_t from_waiting = std::min(overflow, m_frames.size());
    const size_t from_burst = overflow - from_waiting;
    const auto waiting_end = m_frames.begin() + static_cast<std::ptrdiff_t>(from_waiting);
    CountDropped(overflow,
                 SilentFrames(m_frames.begin(), waiting_end) + SilentFrames(frames, frames + from_burst));
    m_frames.erase(m_frames.begin(), waiting_end);
    frames += from_burst;
    count -= from_burst;
  }
  m_frames.insert(m_frames.end(), frames, frames + count);
  m_streamEnded = false;
  if (m_pace == Pace::Steady) SkipSilence();
}

bool PlayoutBuffer::TakeBlock(StereoFrame* out, size_t count) {
  // The larger of the two, since starting with less than one block would run dry at once.
  if (!m_playing && m_frames.size() >= std::max(count, m_startFill)) m_playing = true;
  if (!m_playing) return false;
  if (m_frames.size() < count) {
    if (m_playingSound && !m_streamEnded) {
      ++m_counts.underruns;
      m_startFill = std::min(m_startFill + m_limits.startStep, m_limits.startFillMost);
      m_calmTaken = 0;
    }
    m_playing = false;
    // A dry buffer disproves any standing lag, so the window starts afresh.
    m_windowTaken = 0;
    m_windowLowest = static_cast<size_t>(-1);
    return false;
  }
  std::copy_n(m_frames.begin(), count, out);
  m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(count));
  m_playingSound = !std::all_of(out, out + count, Silent);
  WatchStandingLag(count);
  CountCalm(count);
  return true;
}

size_t PlayoutBuffer::TakeAvailable(StereoFrame* out, size_t count) {
  count = std::min(count, m_frames.size());
  std::copy_n(m_frames.begin(), count, out);
  m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

void PlayoutBuffer::DropOldest(size_t count) {
  const auto end = m_frames.begin() + static_cast<std::ptrdiff_t>(count);
  CountDropped(count, SilentFrames(m_frames.begin(), end));
  m_frames.erase(m_frames.begin(), end);
}

void PlayoutBuffer::CountDropped(size_t count, size_t silent) {
  m_counts.skippedSilence += silent;
  // Dropping nothing but silence is not heard, so it does not count as a drop.
  if (count == silent) return;
  m_counts.droppedFrames += count - silent;
  ++m_counts.drops;
}

void PlayoutBuffer::SkipSilence() {
  size_t silent = 0;
  while (m_frames.size() - silent > m_startFill && Silent(m_frames[silent])) ++silent;
  DropOldest(silent);
}

void PlayoutBuffer::WatchStandingLag(size_t taken) {
  m_windowLowest = std::min(m_windowLowest, m_frames.size());
  m_windowTaken += taken;
  if (m_windowTaken < m_limits.window) return;
  // The lowest fill was just capped by the current size, so this cannot drop more than is waiting.
  // At 48000 frames a second, a lowest of 6000 drops 3600 and leaves 2400 of that lag.
  if (m_windowLowest >= m_limits.standingLimit) DropOldest(m_windowLowest - m_limits.standingKeep);
  m_windowTaken = 0;
  m_windowLowest = static_cast<size_t>(-1);
}

void PlayoutBuffer::CountCalm(size_t taken) {
  m_calmTaken += taken;
  if (m_calmTaken < m_limits.calm) return;
  m_calmTaken = 0;
  // The inner min stops the fill at its floor: with a floor of 960 and a step of 480, 1440 becomes
  // 960 and then stays.
  m_startFill -= std::min(m_startFill - m_limits.startFill, m_limits.startStep);
}

}  // namespace viewer
