#pragma once

// The guest desktop's latest picture, handed from the RDP thread to the drawing thread. The RDP
// side writes the parts the server changed; the drawing side takes the whole picture when it is
// ready to draw, so frames that arrive faster than they can be drawn are merged, never queued.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace viewer {

using Clock = std::chrono::steady_clock;

class DesktopFrame {
 public:
  // Copies the rectangle (x, y, width, height) of `source` (rows `source_pitch` bytes apart, the
  // whole desktop of `desktop_width` x `desktop_height` RGBA pixels) into the picture. A new
  // desktop size starts a new picture.
  void Update(const uint8_t* source, size_t source_pitch, int desktop_width, int desktop_height, int x, int y,
              int width, int height);

  // The picture as it is now, when it changed since the last call. `arrived` is when the oldest
  // change not yet taken came in. Returns false, touching nothing, when nothing changed.
  template <typename Take>
  bool TakeIfChanged(Take take) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_changed) return false;
    m_changed = false;
    take(m_pixels.data(), m_width, m_height, m_firstChange);
    return true;
  }

 private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_pixels;  // m_width x m_height RGBA pixels, rows back to back
  int m_width = 0;
  int m_height = 0;
  bool m_changed = false;
  Clock::time_point m_firstChange;
};

}  // namespace viewer
