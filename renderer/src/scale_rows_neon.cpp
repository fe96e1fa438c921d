#include <arm_neon.h>

#include <cstring>

#include "scale_rows.h"

// Rows are kept interleaved as in the generic set, four floats per pixel, which is one NEON
// register per pixel. Columns that do not fill a whole group go to the generic set, which does the
// same operations one lane at a time.

namespace renderer {
namespace {

constexpr int kGroup = 4;  // pixels per group: sixteen bytes, sixteen floats

// The columns from `first` on, for handing a short tail to the generic set.
ColumnView Tail(const ColumnView& columns, int first) {
  ColumnView tail = columns;
  tail.width = columns.width - first;
  tail.x0 += first;
  tail.weight0 += first;
  tail.weight1 += first;
  return tail;
}

void Expand(const uint8_t* pixels, int width, float* expanded) {
  int x = 0;
  for (; x + kGroup <= width; x += kGroup) {
    uint8x16_t bytes = vld1q_u8(pixels + 4 * x);
    uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
    uint16x8_t high = vmovl_u8(vget_high_u8(bytes));
    float* out = expanded + 4 * x;
    vst1q_f32(out, vcvtq_f32_u32(vmovl_u16(vget_low_u16(low))));
    vst1q_f32(out + 4, vcvtq_f32_u32(vmovl_u16(vget_high_u16(low))));
    vst1q_f32(out + 8, vcvtq_f32_u32(vmovl_u16(vget_low_u16(high))));
    vst1q_f32(out + 12, vcvtq_f32_u32(vmovl_u16(vget_high_u16(high))));
  }
  for (int i = 4 * x; i < 4 * width; ++i) expanded[i] = pixels[i];
  vst1q_f32(expanded + 4 * width, vld1q_f32(expanded + 4 * (width - 1)));
}

void Interpolate(const float* expanded, const ColumnView& columns, float* row) {
  for (int x = 0; x < columns.width; ++x) {
    const float* left = expanded + 4 * static_cast<size_t>(columns.x0[x]);
    float32x4_t value = vaddq_f32(vmulq_n_f32(vld1q_f32(left), columns.weight0[x]),
                                  vmulq_n_f32(vld1q_f32(left + 4), columns.weight1[x]));
    vst1q_f32(row + 4 * x, value);
  }
}

void InterpolateRow(const uint8_t* pixels, const ColumnView& columns, const uint8_t*, float* scratch,
                    float* row) {
  Expand(pixels, columns.source_width, scratch);
  Interpolate(scratch, columns, row);
}

// Truncated lanes are 0..255, so narrowing without saturation keeps them.
void StoreGroup(const uint32x4_t lanes[4], uint32_t* out) {
  uint16x8_t low = vcombine_u16(vmovn_u32(lanes[0]), vmovn_u32(lanes[1]));
  uint16x8_t high = vcombine_u16(vmovn_u32(lanes[2]), vmovn_u32(lanes[3]));
  vst1q_u8(reinterpret_cast<uint8_t*>(out), vcombine_u8(vmovn_u16(low), vmovn_u16(high)));
}

void Blend(const float* upper, const float* lower, float weight0, float weight1, const ColumnView& columns,
           uint32_t* out) {
  int x = 0;
  for (; x + kGroup <= columns.width; x += kGroup) {
    uint32x4_t lanes[4];
    for (int i = 0; i < 4; ++i) {
      size_t at = 4 * static_cast<size_t>(x + i);
      float32x4_t value =
          vaddq_f32(vmulq_n_f32(vld1q_f32(upper + at), weight0), vmulq_n_f32(vld1q_f32(lower + at), weight1));
      lanes[i] = vcvtq_u32_f32(value);  // truncates toward zero
    }
    StoreGroup(lanes, out + x);
  }
  if (x < columns.width)
    GenericScaleRowKernels().blend(upper + 4 * x, lower + 4 * x, weight0, weight1, Tail(columns, x), out + x);
}

void Truncate(const float* upper, const ColumnView& columns, uint32_t* out) {
  int x = 0;
  for (; x + kGroup <= columns.width; x += kGroup) {
    uint32x4_t lanes[4];
    for (int i = 0; i < 4; ++i) lanes[i] = vcvtq_u32_f32(vld1q_f32(upper + 4 * static_cast<size_t>(x + i)));
    StoreGroup(lanes, out + x);
  }
  if (x < columns.width) GenericScaleRowKernels().truncate(upper + 4 * x, Tail(columns, x), out + x);
}

// The integer form on sixteenths (see SixteenthsKernels), four output pixels at a time: a table
// lookup picks the bytes of pixels x0 and x1 out of a 16-pixel window of the source row, and
// widening multiply-adds give H in 16-bit lanes, in pixel order. Per group of four columns the
// tables hold the window's first pixel and, as 16-byte vectors, the byte indices for x0 and x1
// and the weights A and B.
struct SixteenthsGroup {
  uint8_t left[16];
  uint8_t right[16];
  uint8_t a[16];
  uint8_t b[16];
};
static_assert(sizeof(SixteenthsGroup) <= kGroup * kSixteenthsWeightBytesPerColumn);

constexpr int kWindowPixels = 16;  // one 64-byte table lookup

bool PrepareSixteenths(const ColumnView& columns, uint8_t* weights) {
  auto* groups = reinterpret_cast<SixteenthsGroup*>(weights);
  for (int x = 0; x < columns.padded_width; x += kGroup) {
    SixteenthsGroup& group = groups[x / kGroup];
    int start = columns.x0[x];
    for (int i = 0; i < kGroup; ++i) {
      int left = columns.x0[x + i];
      int right = left + 1 < columns.source_width ? left + 1 : columns.source_width - 1;
      // Shrinking by more than four leaves gaps wider than the window: the float form serves.
      if (right - start >= kWindowPixels) return false;
      for (int channel = 0; channel < 4; ++channel) {
        group.left[4 * i + channel] = static_cast<uint8_t>(4 * (left - start) + channel);
        group.right[4 * i + channel] = static_cast<uint8_t>(4 * (right - start) + channel);
        group.a[4 * i + channel] = static_cast<uint8_t>(columns.weight0[x + i] * 16.0f);
        group.b[4 * i + channel] = static_cast<uint8_t>(columns.weight1[x + i] * 16.0f);
      }
    }
  }
  return true;
}

void InterpolateSixteenths(const uint8_t* pixels, const ColumnView& columns, const uint8_t* weights,
                           uint16_t* row) {
  const auto* groups = reinterpret_cast<const SixteenthsGroup*>(weights);
  for (int x = 0; x < columns.padded_width; x += kGroup) {
    const SixteenthsGroup& group = groups[x / kGroup];
    int start = columns.x0[x];
    uint8x16x4_t window;
    if (start + kWindowPixels <= columns.source_width) {
      window = vld1q_u8_x4(pixels + 4 * static_cast<size_t>(start));
    } else {
      // Near the right edge: only the pixels that exist are read.
      uint8_t edge[4 * kWindowPixels] = {};
      std::memcpy(edge, pixels + 4 * static_cast<size_t>(start),
                  4 * static_cast<size_t>(columns.source_width - start));
      window = vld1q_u8_x4(edge);
    }
    uint8x16_t c0 = vqtbl4q_u8(window, vld1q_u8(group.left));
    uint8x16_t c1 = vqtbl4q_u8(window, vld1q_u8(group.right));
    uint8x16_t a = vld1q_u8(group.a);
    uint8x16_t b = vld1q_u8(group.b);
    uint16_t* out = row + 4 * static_cast<size_t>(x);
    vst1q_u16(out, vmlal_u8(vmull_u8(vget_low_u8(c0), vget_low_u8(a)), vget_low_u8(c1), vget_low_u8(b)));
    vst1q_u16(out + 8, vmlal_high_u8(vmull_high_u8(c0, a), c1, b));
  }
}

// Sixteen bytes of results for columns x.. ; a group that runs past the last column goes through
// a scratch copy so that no pixel beyond it is written.
void StoreSixteenths(uint8x16_t bytes, int x, int width, uint32_t* out) {
  if (x + kGroup <= width) {
    vst1q_u8(reinterpret_cast<uint8_t*>(out + x), bytes);
    return;
  }
  uint32_t group[kGroup];
  vst1q_u8(reinterpret_cast<uint8_t*>(group), bytes);
  std::memcpy(out + x, group, sizeof(uint32_t) * (width - x));
}

void BlendSixteenths(const uint16_t* upper, const uint16_t* lower, int weight0, int weight1,
                     const ColumnView& columns, uint32_t* out) {
  const uint16_t w0 = static_cast<uint16_t>(weight0), w1 = static_cast<uint16_t>(weight1);
  auto half = [&](size_t at) {
    return vshrn_n_u16(vmlaq_n_u16(vmulq_n_u16(vld1q_u16(upper + at), w0), vld1q_u16(lower + at), w1), 8);
  };
  for (int x = 0; x < columns.width; x += kGroup) {
    size_t at = 4 * static_cast<size_t>(x);
    StoreSixteenths(vcombine_u8(half(at), half(at + 8)), x, columns.width, out);
  }
}

void TruncateSixteenths(const uint16_t* upper, const ColumnView& columns, uint32_t* out) {
  for (int x = 0; x < columns.width; x += kGroup) {
    size_t at = 4 * static_cast<size_t>(x);
    StoreSixteenths(
        vcombine_u8(vshrn_n_u16(vld1q_u16(upper + at), 4), vshrn_n_u16(vld1q_u16(upper + at + 8), 4)), x,
        columns.width, out);
  }
}

constexpr SixteenthsKernels kSixteenths{PrepareSixteenths, InterpolateSixteenths, BlendSixteenths,
                                        TruncateSixteenths};

}  // namespace

// Every AArch64 processor has NEON.
std::vector<BuiltScaleRowKernels> BuiltScaleRowKernelSets() {
  static constexpr ScaleRowKernels kernels{nullptr, InterpolateRow, Blend, Truncate, &kSixteenths};
  return {{"generic", &GenericScaleRowKernels()}, {"neon", &kernels}};
}

}  // namespace renderer
