/*
 * Zeroes what surrounds the image in address order: full rows above, the strips beside it, full
 * rows below.
 */
#include "frame_fill.h"

#include <algorithm>

namespace renderer {

void ClearOutside(uint32_t* buffer, int height, size_t stride, const FitRect& rect) {
  if (height <= 0) return;
  bool covers = rect.width > 0 && rect.height > 0;
  // An empty rect puts both bounds at height, so the first fill clears everything.
  int top = covers ? rect.y : height;  // rows above the image
  int bottom = covers ? rect.y + rect.height : height;
  std::fill_n(buffer, static_cast<size_t>(top) * stride, 0u);
  for (int y = top; y < bottom; ++y) {
    uint32_t* row = buffer + static_cast<size_t>(y) * stride;
    std::fill_n(row, rect.x, 0u);
    std::fill(row + rect.x + rect.width, row + stride, 0u);
  }
  // Fills nothing when bottom equals height.
  std::fill(buffer + static_cast<size_t>(bottom) * stride, buffer + static_cast<size_t>(height) * stride, 0u);
}

}  // namespace renderer
