#pragma once

// Sound from the guest waiting to be played. It arrives in bursts, as the guest's sound server
// sends it: a few milliseconds at a time while a program there plays with a short buffer, 300 ms
// at a time otherwise (and when nothing plays, silence). The local sound server takes it at its
// own steady pace, on a clock of its own. These rules keep the delay small and bounded rather
// than let it grow:
//  - at most `capacity` frames wait: a burst that would overflow pushes the oldest out;
//  - for a steady player, silence does not wait: while more than `startFill` frames wait, silent
//    frames (all zero, as the guest's server sends when nothing plays) at the front, the oldest,
//    go. A sound that starts after silence is played after `startFill` frames, not after the rest
//    of a burst of silence;
//  - a lag that stays is cut: when, for a whole `window` of frames played, the buffer never held
//    fewer than `standingLimit` frames, playback has fallen behind (a stall, or a clock slower
//    than the guest's) rather than met a burst, and the oldest go until `standingKeep` frames of
//    that lag remain;
//  - playback starts, and starts again after the buffer ran dry, only once `startFill` frames
//    wait, so that one late burst does not make it stutter. Running dry is an underrun when sound
//    was playing: a gap that is heard;
//  - a machine too busy for that start fill gets a larger one: each underrun raises it by
//    `startStep` frames, up to `startFillMost`, and every `calm` frames played without one lower
//    it a step again, never below `startFill`. A gap costs a person more than a few milliseconds.
// Not thread-safe: its owner locks.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sound_frames.h"

namespace viewer {

struct PlayoutLimits {
  size_t capacity;
  size_t startFill;
  size_t startStep;
  size_t startFillMost;
  size_t calm;
  size_t standingLimit;
  size_t standingKeep;
  size_t window;

  // The viewer's limits at `rate` frames a second: 500 ms at most; a start at 20 ms, raised 10 ms
  // by each underrun up to 50 ms, and lowered 10 ms by each minute played without one; and a lag of
  // 100 ms or more held through 2 s of playing cut back to 50 ms. The guest's server sends 300 ms
  // at a time to a program that plays with a long buffer, and the amounts vary by up to 100 ms
  // from one burst to the next: what is cut is kept well above that, and a burst fits with room.
  static PlayoutLimits ForRate(int rate);
};

struct PlayoutCounts {
  uint64_t droppedFrames = 0;   // of sound, by the capacity or the lag
  uint64_t drops = 0;           // times sound was dropped
  uint64_t skippedSilence = 0;  // silent frames that did not wait
  uint64_t underruns = 0;       // times sound playing found the buffer dry
};

// Who takes the frames: a player at its own steady pace (a sound server), in blocks, or a consumer
// that takes whatever came as it comes (a file), which gets every frame but those the capacity
// drops.
enum class Pace { Steady, AsItComes };

class PlayoutBuffer {
 public:
  PlayoutBuffer(PlayoutLimits limits, Pace pace)
      : m_limits(limits), m_pace(pace), m_startFill(limits.startFill) {}

  void Push(const StereoFrame* frames, size_t count);
  // For a steady player: takes exactly `count` frames into `out` and returns
  // true, or takes none and returns false, when fewer wait or playback waits for its start fill.
  bool TakeBlock(StereoFrame* out, size_t count);
  // For a consumer that takes what came as it comes: up to `count` frames.
  size_t TakeAvailable(StereoFrame* out, size_t count);
  // The guest's stream ended: the buffer running dry next is its end, not an underrun.
  void StreamEnded() { m_streamEnded = true; }

  size_t Size() const { return m_frames.size(); }
  // The frames that playback waits for now, at its start and after running dry.
  size_t StartFill() const { return m_startFill; }
  const PlayoutCounts& Counts() const { return m_counts; }

 private:
  void DropOldest(size_t count);
  // Counts `count` frames dropped, `silent` of them silent.
  void CountDropped(size_t count, size_t silent);
  void SkipSilence();
  void WatchStandingLag(size_t taken);
  void CountCalm(size_t taken);

  const PlayoutLimits m_limits;
  const Pace m_pace;
  std::deque<StereoFrame> m_frames;
  PlayoutCounts m_counts;
  bool m_playing = false;
  bool m_playingSound = false;  // the last block taken was not all silent
  bool m_streamEnded = false;
  size_t m_startFill;
  size_t m_calmTaken = 0;                           // frames played since the last underrun or step
  size_t m_windowTaken = 0;                         // frames played in this window
  size_t m_windowLowest = static_cast<size_t>(-1);  // the fewest frames waiting after a take in it
};

}  // namespace viewer
