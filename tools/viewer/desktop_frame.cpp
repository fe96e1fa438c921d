/*
 * Copies the changed part of the desktop into a kept picture, under the same mutex that
 * TakeIfChanged holds while its callback runs, so a taker never sees a half-written update.
 */
#include "desktop_frame.h"

#include <algorithm>
#include <cstring>

namespace viewer {

void DesktopFrame::Update(const uint8_t* source, size_t source_pitch, int desktop_width, int desktop_height,
                          int x, int y, int width, int height) {
  // The server's rectangle is clipped to the desktop: it is outside input.
  int left = std::clamp(x, 0, desktop_width);
  int top = std::clamp(y, 0, desktop_height);
  // With left as the lower bound the width cannot go negative: on a desktop 100 wide, x = -10 and
  // width 30 give columns 0 to 20, while x = 120 gives an empty range.
  int right = std::clamp(x + std::max(width, 0), left, desktop_width);
  int bottom = std::clamp(y + std::max(height, 0), top, desktop_height);

  std::lock_guard<std::mutex> lock(m_mutex);
  if (desktop_width != m_width || desktop_height != m_height) {
    m_width = desktop_width;
    m_height = desktop_height;
    m_pixels.assign(static_cast<size_t>(desktop_width) * desktop_height * 4, 0);
    left = top = 0;  // a new size: the whole picture is new
    right = desktop_width;
    bottom = desktop_height;
  }
  size_t pitch = static_cast<size_t>(m_width) * 4;
  size_t row_bytes = static_cast<size_t>(right - left) * 4;
  for (int row = top; row < bottom; ++row) {
    std::memcpy(m_pixels.data() + row * pitch + static_cast<size_t>(left) * 4,
                source + row * source_pitch + static_cast<size_t>(left) * 4, row_bytes);
  }
  // Updates merged before the next take keep the first one's time.
  if (!m_changed) m_firstChange = Clock::now();
  m_changed = true;
}

}  // namespace viewer
