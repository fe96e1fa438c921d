#pragma once

// Timings of the viewer's frames, for its measuring mode: each frame's way from the RDP thread to
// the X window, in three steps, and how long it waited before its turn.

#include <string>
#include <vector>

#include "desktop_frame.h"

namespace viewer {

struct FrameTimes {
  Clock::time_point arrived;  // the RDP thread had the change
  Clock::time_point started;  // the drawing thread took it
  Clock::time_point loaded;   // copied into the Java frame
  Clock::time_point drawn;    // the renderer posted it
  Clock::time_point shown;    // the X server had the picture
};

class FrameStats {
 public:
  void Add(const FrameTimes& times) { m_frames.push_back(times); }
  size_t Count() const { return m_frames.size(); }

  // The report of the live frames against `renderer_alone_ms`, the renderer's time per frame when
  // it draws the same frames with nothing else around it.
  std::string Report(double renderer_alone_ms) const;
  // As the desktop sent them, from the first frame shown to the last; 0 with fewer than two.
  double FramesPerSecond() const;

 private:
  std::vector<FrameTimes> m_frames;
};

}  // namespace viewer
