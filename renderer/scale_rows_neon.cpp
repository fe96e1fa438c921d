#include <arm_neon.h>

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
      float32x4_t value = vaddq_f32(vmulq_n_f32(vld1q_f32(upper + at), weight0), vmulq_n_f32(vld1q_f32(lower + at), weight1));
      lanes[i] = vcvtq_u32_f32(value);  // truncates toward zero
    }
    StoreGroup(lanes, out + x);
  }
  if (x < columns.width) GenericScaleRowKernels().blend(upper + 4 * x, lower + 4 * x, weight0, weight1, Tail(columns, x), out + x);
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

}  // namespace

const ScaleRowKernels& SelectScaleRowKernels() {
  static constexpr ScaleRowKernels kernels{Expand, Interpolate, Blend, Truncate};
  return kernels;
}

}  // namespace renderer
