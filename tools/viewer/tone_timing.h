#pragma once

// How long a tone takes from the guest to the viewer, for the measuring mode. The guest tells when
// it starts each tone's player, on the wall clock, which it shares with this machine (a container,
// or the sandbox, runs on this machine's kernel); the viewer finds each tone's first loud frames
// in the stream and notes when the read that brought them returned. The delay between the two
// covers the guest's player starting and connecting, the guest's sound server, its stream and the
// network, up to the viewer's socket. What follows here is added apart: the time the onset waits
// behind the frames before it in the viewer's buffer, and the local sound server's latency then.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sound_frames.h"

namespace viewer {

using WallClock = std::chrono::system_clock;

// Finds where tones start, by level: a frame at least `threshold` loud in either channel after at
// least `quiet` frames below it. A tone that already sounds when the detector starts is not one.
class OnsetDetector {
 public:
  OnsetDetector(int threshold, size_t quiet) : m_threshold(threshold), m_quiet(quiet) {}

  // Looks at frames that follow those seen before; appends the index (within `frames`) of each
  // onset among them to `onsets`.
  void Scan(const StereoFrame* frames, size_t count, std::vector<size_t>& onsets);

 private:
  int m_threshold;
  size_t m_quiet;
  size_t m_quietRun = 0;  // 0 at the start: what sounds then began before the detector
};

struct ToneOnset {
  WallClock::time_point arrived;
  double untilHeardMs =
      0;  // from its arrival until it is heard: its wait in the buffer, the output's latency
};

struct ToneDelays {
  // Of the tones found, in their order: from the start to the arrival here, and until it is heard.
  std::vector<double> arrivedMs;
  std::vector<double> heardMs;
  size_t missed = 0;  // tones started but never found
};

// Pairs each start with the first onset that arrived after it, before the next start and within
// `longest`: a tone that was never found leaves its start unpaired, rather than take the next
// tone's onset. Onsets that belong to no start (other sounds of the guest) are passed over.
ToneDelays PairTones(const std::vector<WallClock::time_point>& starts, const std::vector<ToneOnset>& onsets,
                     std::chrono::milliseconds longest);

// The starts and onsets of one measurement, from the threads that see them.
class ToneLog {
 public:
  void AddStart(WallClock::time_point at);
  void AddOnset(const ToneOnset& onset);
  size_t Starts() const;
  ToneDelays Delays(std::chrono::milliseconds longest) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<WallClock::time_point> m_starts;  // guarded by m_mutex
  std::vector<ToneOnset> m_onsets;              // guarded by m_mutex
};

}  // namespace viewer
