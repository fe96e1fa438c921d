#pragma once

#include <cstddef>
#include <cstdint>

#include "aspect_fit.h"

namespace renderer {

// Sets to 0 every word of a buffer (`height` rows of `stride` words) that the image at `rect` does
// not cover, row padding included. Together with drawing the image this leaves the buffer exactly
// as clearing it whole first would, but writes each pixel once. An empty rect clears everything.
void ClearOutside(uint32_t* buffer, int height, size_t stride, const FitRect& rect);

}  // namespace renderer
