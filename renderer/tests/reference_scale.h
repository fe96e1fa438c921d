#pragma once

#include <cstddef>
#include <cstdint>

#include "aspect_fit.h"

namespace renderer::testing {

// The bilinear scaling as the frames have always been drawn, written out pixel by pixel with
// nothing shared with the scaler but the rectangle: single precision, one rounding per operation
// (built without contraction), truncation toward zero. Draws `source` (rows `source_stride`
// pixels apart) into `buffer` (rows `buffer_stride` apart) at `rect`.
void ReferenceScale(const uint8_t* source, int source_width, int source_height, size_t source_stride,
                    uint32_t* buffer, size_t buffer_stride, const FitRect& rect);

}  // namespace renderer::testing
