/*
 * Maps every target pixel of the rectangle back to a source position and blends the four pixels
 * around it, one byte lane at a time; pixels outside the rectangle keep their value.
 */
#include "reference_scale.h"

namespace renderer::testing {

void ReferenceScale(const uint8_t* source, int source_width, int source_height, size_t source_stride,
                    uint32_t* buffer, size_t buffer_stride, const FitRect& rect) {
  for (int y = 0; y < rect.height; ++y) {
    float syf = static_cast<float>(y) / rect.scale;
    int y0 = static_cast<int>(syf);
    float fy = syf - static_cast<float>(y0);
    // The last row is its own lower neighbour: with 5 rows, y0 = 4 gives y1 = 4.
    int y1 = y0 + 1 >= source_height ? source_height - 1 : y0 + 1;
    for (int x = 0; x < rect.width; ++x) {
      float sxf = static_cast<float>(x) / rect.scale;
      int x0 = static_cast<int>(sxf);
      float fx = sxf - static_cast<float>(x0);
      int x1 = x0 + 1 >= source_width ? source_width - 1 : x0 + 1;
      uint32_t pixel = 0;
      for (int lane = 0; lane < 4; ++lane) {
        auto at = [&](int sx, int sy) -> float { return source[(sy * source_stride + sx) * 4 + lane]; };
        float value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                      (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        // Lane 0 lands in the low byte, so on a little-endian machine the source's byte order is
        // kept in memory.
        pixel |= static_cast<uint32_t>(static_cast<uint8_t>(value)) << (8 * lane);
      }
      buffer[(rect.y + y) * buffer_stride + rect.x + x] = pixel;
    }
  }
}

}  // namespace renderer::testing
