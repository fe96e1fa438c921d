#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scale_plan.h"

namespace renderer {

// Exact integer form for frames whose fractions are all whole sixteenths.
//
// When fx = B/16 and fy = D/16 with whole B and D (A = 16 - B, C = 16 - D), no single-precision
// operation of the formula rounds: c * (1 - fx) and c * fx are multiples of 1/16 below 2^8, their
// sum h = (c0 * A + c1 * B) / 16 as well; h * (1 - fy) and h * fy are multiples of 1/256 below
// 2^8, and so is their sum. All of these need at most 16 significant bits, far inside the 24 of a
// float. So the value is exactly (H0 * C + H1 * D) / 256 with H = c0 * A + c1 * B, and truncating
// it is a right shift by 8. H < 2^12 and H0 * C + H1 * D < 2^16, so 16-bit lanes hold everything.
// This covers the common ratios 2, 4/3, 1/2, 2/3, 4/5... (a scale whose inverse is a multiple of
// 1/16), where the integer form does the same work in a fraction of the instructions.
// aspect_fit_test checks the equality exhaustively for every channel pair and fraction.
struct SixteenthsKernels {
  // Builds the set's column tables into `weights` (at most kSixteenthsWeightBytesPerColumn bytes
  // per padded column). False when the set cannot serve these columns (the float form does).
  bool (*prepare)(const ColumnView& columns, uint8_t* weights);
  // H for every column of source row `pixels`.
  void (*interpolate)(const uint8_t* pixels, const ColumnView& columns, const uint8_t* weights,
                      uint16_t* row);
  // (upper * weight0 + lower * weight1) >> 8, weight0 + weight1 = 16, packed into pixels.
  void (*blend)(const uint16_t* upper, const uint16_t* lower, int weight0, int weight1,
                const ColumnView& columns, uint32_t* out);
  // A row with fy = 0: upper >> 4.
  void (*truncate)(const uint16_t* upper, const ColumnView& columns, uint32_t* out);
};
inline constexpr size_t kSixteenthsWeightBytesPerColumn = 24;
inline constexpr size_t kFloatTableBytesPerColumn = 64;

// The row operations of the bilinear scaler, one set per instruction set. Each set keeps its own
// layout for the rows it passes between its operations; the driver only sizes and owns the
// memory (ExpandedRowFloats / InterpolatedRowFloats per row; 4 uint16 per padded column).
//
// Every float operation is the formula's single-precision operation in the formula's order, one
// rounding per operation and no fused multiply-add, or an integer form shown to give exactly the
// same values, so each set gives the same bytes.
struct ScaleRowKernels {
  // Builds the set's column tables into `tables` (at most kFloatTableBytesPerColumn bytes per
  // padded column); null for a set that works from the column view alone.
  void (*prepare)(const ColumnView& columns, uint8_t* tables);
  // The horizontal pass over source row `pixels`: for every output column, pixel x0 weighted by
  // 1 - fx plus pixel x0 + 1 weighted by fx, each of the four lanes on its own. `scratch` has room
  // for ExpandedRowFloats(columns.source_width) floats.
  void (*interpolate)(const uint8_t* pixels, const ColumnView& columns, const uint8_t* tables, float* scratch,
                      float* row);
  // The vertical pass: upper * weight0 + lower * weight1, truncated to bytes and packed back
  // into pixels, lane i in byte i.
  void (*blend)(const float* upper, const float* lower, float weight0, float weight1,
                const ColumnView& columns, uint32_t* out);
  // An output row whose vertical fraction is 0: upper * 1 + lower * 0 is upper itself.
  void (*truncate)(const float* upper, const ColumnView& columns, uint32_t* out);
  // The integer form above, where the set has one.
  const SixteenthsKernels* sixteenths = nullptr;
};

// Sizes of the float rows, for any of the sets.
size_t ExpandedRowFloats(int source_width);
size_t InterpolatedRowFloats(int padded_width);

// Plain C++: the fallback of every processor and the model the others follow.
const ScaleRowKernels& GenericScaleRowKernels();

// A set built into this library, and whether this processor can run it.
struct BuiltScaleRowKernels {
  const char* name;
  const ScaleRowKernels* kernels;  // null where the processor lacks the set's instructions
};
// Every set built for this processor family, the plain one first and the fastest last.
std::vector<BuiltScaleRowKernels> BuiltScaleRowKernelSets();
// The fastest set this processor runs, chosen once.
const ScaleRowKernels& SelectScaleRowKernels();

// ScaleInto with a given set, so that tests can hold every set to the same bytes.
void ScaleIntoWith(const ScaleRowKernels& kernels, const uint8_t* source, int source_width, int source_height,
                   size_t source_stride, uint32_t* buffer, size_t buffer_stride, const FitRect& rect);

}  // namespace renderer
