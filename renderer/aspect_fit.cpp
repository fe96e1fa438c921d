/*
 * Fits a picture into a buffer without distorting it and draws it there with bilinear filtering.
 * AspectFit picks the scale and centred rectangle, and ScaleInto uses them to map each target
 * pixel back to the source.
 */
#include "aspect_fit.h"

#include <algorithm>

namespace renderer {

// The smaller ratio wins so that both sides fit: 1920 x 1080 into 1080 x 1920 gives scale 0.5625,
// size 1080 x 607 (607.5 cut) and offset (0, 656).
FitRect AspectFit(int source_width, int source_height, int buffer_width, int buffer_height) {
  FitRect rect;
  // A frame without pixels would make the scale infinite or NaN, and converting that to int is
  // undefined: there is simply nothing to draw.
  if (source_width <= 0 || source_height <= 0 || buffer_width <= 0 || buffer_height <= 0) return rect;
  rect.scale = std::min(static_cast<float>(buffer_width) / static_cast<float>(source_width),
                        static_cast<float>(buffer_height) / static_cast<float>(source_height));
  rect.width = static_cast<int>(rect.scale * static_cast<float>(source_width));
  rect.height = static_cast<int>(rect.scale * static_cast<float>(source_height));
  rect.x = (buffer_width - rect.width) / 2;
  rect.y = (buffer_height - rect.height) / 2;
  return rect;
}

// Both strides count pixels, not bytes. Pixels outside the rectangle are left untouched.
void ScaleInto(const uint8_t* source, int source_width, int source_height, size_t source_stride,
               uint32_t* buffer, size_t buffer_stride, const FitRect& rect) {
  for (int y = 0; y < rect.height; ++y) {
    // At scale 2, target row 3 maps to 1.5, an equal blend of source rows 1 and 2.
    float syf = static_cast<float>(y) / rect.scale;
    int y0 = static_cast<int>(syf);
    float fy = syf - static_cast<float>(y0);
    // The last row is blended with itself rather than with one past the end.
    int y1 = y0 + 1 >= source_height ? source_height - 1 : y0 + 1;
    const uint8_t* row0 = source + static_cast<size_t>(y0) * source_stride * 4;
    const uint8_t* row1 = source + static_cast<size_t>(y1) * source_stride * 4;
    uint32_t* out = buffer + static_cast<size_t>(rect.y + y) * buffer_stride + rect.x;
    for (int x = 0; x < rect.width; ++x) {
      float sxf = static_cast<float>(x) / rect.scale;
      int x0 = static_cast<int>(sxf);
      float fx = sxf - static_cast<float>(x0);
      int x1 = x0 + 1 >= source_width ? source_width - 1 : x0 + 1;
      uint32_t pixel = 0;
      for (int lane = 0; lane < 4; ++lane) {
        float c00 = row0[x0 * 4 + lane], c10 = row0[x1 * 4 + lane];
        float c01 = row1[x0 * 4 + lane], c11 = row1[x1 * 4 + lane];
        float value = (c00 * (1 - fx) + c10 * fx) * (1 - fy) + (c01 * (1 - fx) + c11 * fx) * fy;
        pixel |= static_cast<uint32_t>(static_cast<uint8_t>(value)) << (8 * lane);
      }
      out[x] = pixel;
    }
  }
}

}  // namespace renderer
