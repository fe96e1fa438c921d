#include "scale_rows.h"

namespace renderer {

// Rows are kept interleaved here, four floats per pixel in the pixel's byte order.

size_t ExpandedRowFloats(int source_width) {
  // Room for the widest layout: four planes with a vector block of slack on either side of the
  // extra pixel (see the AVX2 set).
  return 4 * (static_cast<size_t>(source_width) + 1 + 2 * kColumnBlock);
}

size_t InterpolatedRowFloats(int padded_width) { return 4 * static_cast<size_t>(padded_width); }

namespace {

void Expand(const uint8_t* pixels, int width, float* expanded) {
  for (int i = 0; i < 4 * width; ++i) expanded[i] = pixels[i];
  for (int lane = 0; lane < 4; ++lane) expanded[4 * width + lane] = expanded[4 * (width - 1) + lane];
}

void Interpolate(const float* expanded, const ColumnView& columns, float* row) {
  for (int x = 0; x < columns.width; ++x) {
    const float* left = expanded + 4 * static_cast<size_t>(columns.x0[x]);
    for (int lane = 0; lane < 4; ++lane) {
      row[4 * x + lane] = left[lane] * columns.weight0[x] + left[4 + lane] * columns.weight1[x];
    }
  }
}

uint32_t Pack(const float* lanes) {
  uint32_t pixel = 0;
  for (int lane = 0; lane < 4; ++lane)
    pixel |= static_cast<uint32_t>(static_cast<uint8_t>(lanes[lane])) << (8 * lane);
  return pixel;
}

void Blend(const float* upper, const float* lower, float weight0, float weight1, const ColumnView& columns,
           uint32_t* out) {
  for (int x = 0; x < columns.width; ++x) {
    float lanes[4];
    for (int lane = 0; lane < 4; ++lane)
      lanes[lane] = upper[4 * x + lane] * weight0 + lower[4 * x + lane] * weight1;
    out[x] = Pack(lanes);
  }
}

void Truncate(const float* upper, const ColumnView& columns, uint32_t* out) {
  for (int x = 0; x < columns.width; ++x) out[x] = Pack(upper + 4 * x);
}

}  // namespace

const ScaleRowKernels& GenericScaleRowKernels() {
  static constexpr ScaleRowKernels kernels{Expand, Interpolate, Blend, Truncate};
  return kernels;
}

}  // namespace renderer
