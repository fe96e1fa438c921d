#pragma once

#include <cstddef>
#include <cstdint>

namespace renderer {

// Where a source image lands when scaled to fit a buffer, keeping its aspect ratio, and centred.
// All of it is single-precision arithmetic with truncation, as the frames have always been drawn;
// the results must stay bit-for-bit the same on every processor.
struct FitRect {
  int x = 0;  // offset of the scaled image in the buffer
  int y = 0;
  int width = 0;  // scaled size; 0 when nothing is drawn
  int height = 0;
  float scale = 0.0f;
};

// An empty source (no pixels) or an empty buffer gives an empty rectangle.
FitRect AspectFit(int source_width, int source_height, int buffer_width, int buffer_height);

// Draws `source` (width x height pixels of 4 bytes, rows `source_stride` pixels apart) into
// `buffer` (rows `buffer_stride` pixels apart) at `rect`, interpolating each of the four byte lanes
// of a pixel bilinearly and on its own, so the lanes keep their byte positions. Pixels of the
// buffer outside the rectangle are not touched. The rectangle must lie inside the buffer; it is
// normally AspectFit's for these sizes. One that is not (larger than the fit) repeats the source's
// edge pixels instead of reading past them; an empty one, a scale that is not a positive finite
// number or a missing source draws nothing.
void ScaleInto(const uint8_t* source, int source_width, int source_height, size_t source_stride,
               uint32_t* buffer, size_t buffer_stride, const FitRect& rect);

}  // namespace renderer
