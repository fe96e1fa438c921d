#pragma once

#include <cstdint>
#include <vector>

#include "aspect_fit.h"

namespace renderer {

// The per-frame plan of the bilinear scaler. Output column x reads source pixels x0 and x0 + 1
// with the weights 1 - fx and fx; output row y blends source rows y0 and y1 with 1 - fy and fy.
// Positions and weights come from exactly the single-precision operations of the per-pixel
// formula, done once per frame instead of once per pixel, so the results cannot differ.

// Vector kernels work on blocks of this many columns; tables and rows are padded to it.
inline constexpr int kColumnBlock = 16;

// A source position split into the whole pixel and the fraction, as the formula splits it.
struct SourcePosition {
  int index = 0;
  float fraction = 0.0f;
};

// Output row or column `i` at `scale`; `last` is the last valid source index. A position past it
// (only reachable with a rectangle that is not the aspect fit of the source) is clamped, so
// nothing outside the source is ever read.
SourcePosition LocateSource(int i, float scale, int last);

// The column tables as plain pointers, which is what the row kernels take: the kernels built for
// wider instruction sets must not instantiate any shared inline code (such as the vector's
// members), or the linker could pick that copy for code that runs on any processor.
struct ColumnView {
  int width = 0;         // output columns
  int padded_width = 0;  // width rounded up to kColumnBlock; the tables have this length
  int source_width = 0;
  const int32_t* x0 = nullptr;     // padding repeats the last column
  const float* weight0 = nullptr;  // 1 - fx
  const float* weight1 = nullptr;  // fx
};

class ColumnTable {
 public:
  ColumnTable(const FitRect& rect, int source_width);
  ColumnView View() const;
  // Whether every fx is a whole number of sixteenths (see ScaleRowKernels::sixteenths).
  bool OnSixteenths() const;

 private:
  int m_width;
  int m_sourceWidth;
  std::vector<int32_t> m_x0;
  std::vector<float> m_weight0;
  std::vector<float> m_weight1;
};

// The source row and fraction of every output row.
std::vector<SourcePosition> LocateRows(const FitRect& rect, int source_height);

bool IsSixteenths(float fraction);

}  // namespace renderer
