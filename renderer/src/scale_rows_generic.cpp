#include "scale_rows.h"

namespace renderer {

// Rows are kept interleaved here, four floats per pixel in the pixel's byte order.

// Four floats for every pixel of the row and the one repeated after it.
size_t ExpandedRowFloats(int source_width) { return 4 * (static_cast<size_t>(source_width) + 1); }

size_t InterpolatedRowFloats(int padded_width) { return 4 * static_cast<size_t>(padded_width); }

namespace {

// Written for the compiler to vectorize: outputs are restrict-qualified and everything read from
// the column view is taken into locals first, since a store through a pointer the compiler cannot
// tell apart from the view's members would make it read them anew on every iteration. Pixels are
// written byte by byte, lane i at byte i, so that the vertical pass is one plain loop over bytes.

void Expand(const uint8_t* __restrict pixels, int width, float* __restrict expanded) {
  const size_t count = 4 * static_cast<size_t>(width);
  for (size_t i = 0; i < count; ++i) expanded[i] = pixels[i];
  for (size_t i = count; i < count + 4; ++i) expanded[i] = expanded[i - 4];
}

void Interpolate(const float* __restrict expanded, const ColumnView& columns, float* __restrict row) {
  const int width = columns.width;
  const int32_t* __restrict x0 = columns.x0;
  const float* __restrict weight0 = columns.weight0;
  const float* __restrict weight1 = columns.weight1;
  for (int x = 0; x < width; ++x) {
    const float* left = expanded + 4 * static_cast<size_t>(x0[x]);
    const float a = weight0[x], b = weight1[x];
    for (int lane = 0; lane < 4; ++lane) row[4 * x + lane] = left[lane] * a + left[4 + lane] * b;
  }
}

void Blend(const float* __restrict upper, const float* __restrict lower, float weight0, float weight1,
           const ColumnView& columns, uint32_t* out) {
  uint8_t* __restrict bytes = reinterpret_cast<uint8_t*>(out);
  const size_t count = 4 * static_cast<size_t>(columns.width);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(upper[i] * weight0 + lower[i] * weight1);
}

void Truncate(const float* __restrict upper, const ColumnView& columns, uint32_t* out) {
  uint8_t* __restrict bytes = reinterpret_cast<uint8_t*>(out);
  const size_t count = 4 * static_cast<size_t>(columns.width);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(upper[i]);
}

void InterpolateRow(const uint8_t* pixels, const ColumnView& columns, const uint8_t*, float* scratch,
                    float* row) {
  Expand(pixels, columns.source_width, scratch);
  Interpolate(scratch, columns, row);
}

}  // namespace

const ScaleRowKernels& GenericScaleRowKernels() {
  static constexpr ScaleRowKernels kernels{nullptr, InterpolateRow, Blend, Truncate};
  return kernels;
}

}  // namespace renderer
