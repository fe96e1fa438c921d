#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace renderer::testing {

// Reads back the overlay line from a buffer (rows `stride` words apart) by matching every 8 x 16
// cell of the line's places against the font; '?' for a cell that matches no glyph. Cells are
// read while they fit in `width` columns and `height` rows; trailing blanks are dropped. The
// picture under the line must hold no white pixels.
std::string ReadOverlayLine(const uint32_t* pixels, size_t stride, int width, int height);

}  // namespace renderer::testing
