#include "scale_rows_avx512.h"

#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its own AVX-512 intrinsics
// as maybe uninitialized once they are inlined; that operand is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Rows are kept as four planes of floats, one per byte lane, so that sixteen output columns of
// one lane fill one register and the per-column tables load without any shuffling. Only plain
// data is touched here (see ColumnView): this file is built for AVX-512.

namespace renderer {
namespace {

constexpr int kBlock = kColumnBlock;
static_assert(kBlock == 16, "one register of floats per block");

size_t PlanePitch(int source_width) { return ExpandedRowFloats(source_width) / 4; }

__mmask16 TailMask(int remaining) {
  return remaining >= kBlock ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << remaining) - 1);
}

void Expand(const uint8_t* pixels, int width, float* expanded) {
  const size_t pitch = PlanePitch(width);
  const __m512i byte_mask = _mm512_set1_epi32(0xFF);
  for (int x = 0; x < width; x += kBlock) {
    __mmask16 mask = TailMask(width - x);
    __m512i packed = _mm512_maskz_loadu_epi32(mask, pixels + 4 * static_cast<size_t>(x));
    for (int lane = 0; lane < 4; ++lane) {
      __m512i bytes = _mm512_and_si512(_mm512_srli_epi32(packed, 8 * lane), byte_mask);
      _mm512_mask_storeu_ps(expanded + lane * pitch + x, mask, _mm512_cvtepi32_ps(bytes));
    }
  }
  for (int lane = 0; lane < 4; ++lane) {
    float* plane = expanded + lane * pitch;
    plane[width] = plane[width - 1];
  }
}

// Sixteen output columns usually draw on a short run of source pixels (always when upscaling):
// two permutes out of a 32-float window then replace a gather. The window lies inside the plane's
// slack (PlanePitch), whatever its start.
void Interpolate(const float* expanded, const ColumnView& columns, float* row) {
  const size_t pitch = PlanePitch(columns.source_width);
  const __m512i one = _mm512_set1_epi32(1);
  for (int x = 0; x < columns.padded_width; x += kBlock) {
    __m512i left = _mm512_loadu_si512(columns.x0 + x);
    __m512 weight0 = _mm512_loadu_ps(columns.weight0 + x);
    __m512 weight1 = _mm512_loadu_ps(columns.weight1 + x);
    int start = columns.x0[x];
    bool in_window = columns.x0[x + kBlock - 1] + 1 - start < 2 * kBlock;
    __m512i first = _mm512_sub_epi32(left, _mm512_set1_epi32(start));
    __m512i second = _mm512_add_epi32(first, one);
    __m512i right = _mm512_add_epi32(left, one);
    for (int lane = 0; lane < 4; ++lane) {
      const float* plane = expanded + lane * pitch;
      __m512 c0, c1;
      if (in_window) {
        __m512 low = _mm512_loadu_ps(plane + start);
        __m512 high = _mm512_loadu_ps(plane + start + kBlock);
        c0 = _mm512_permutex2var_ps(low, first, high);
        c1 = _mm512_permutex2var_ps(low, second, high);
      } else {
        c0 = _mm512_i32gather_ps(left, plane, 4);
        c1 = _mm512_i32gather_ps(right, plane, 4);
      }
      __m512 value = _mm512_add_ps(_mm512_mul_ps(c0, weight0), _mm512_mul_ps(c1, weight1));
      _mm512_storeu_ps(row + lane * static_cast<size_t>(columns.padded_width) + x, value);
    }
  }
}

// Truncated lanes are 0..255 (a weighted mean of bytes whose weights sum to 1 within rounding),
// so they pack into bytes without saturation.
__m512i PackLanes(const __m512i lanes[4]) {
  __m512i pixels = _mm512_or_si512(lanes[0], _mm512_slli_epi32(lanes[1], 8));
  return _mm512_or_si512(pixels,
                         _mm512_or_si512(_mm512_slli_epi32(lanes[2], 16), _mm512_slli_epi32(lanes[3], 24)));
}

void Blend(const float* upper, const float* lower, float weight0, float weight1, const ColumnView& columns,
           uint32_t* out) {
  const __m512 w0 = _mm512_set1_ps(weight0);
  const __m512 w1 = _mm512_set1_ps(weight1);
  const size_t plane = static_cast<size_t>(columns.padded_width);
  for (int x = 0; x < columns.width; x += kBlock) {
    __m512i lanes[4];
    for (int lane = 0; lane < 4; ++lane) {
      __m512 value = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(upper + lane * plane + x), w0),
                                   _mm512_mul_ps(_mm512_loadu_ps(lower + lane * plane + x), w1));
      lanes[lane] = _mm512_cvttps_epi32(value);
    }
    _mm512_mask_storeu_epi32(out + x, TailMask(columns.width - x), PackLanes(lanes));
  }
}

void Truncate(const float* upper, const ColumnView& columns, uint32_t* out) {
  const size_t plane = static_cast<size_t>(columns.padded_width);
  for (int x = 0; x < columns.width; x += kBlock) {
    __m512i lanes[4];
    for (int lane = 0; lane < 4; ++lane)
      lanes[lane] = _mm512_cvttps_epi32(_mm512_loadu_ps(upper + lane * plane + x));
    _mm512_mask_storeu_epi32(out + x, TailMask(columns.width - x), PackLanes(lanes));
  }
}

// The integer form on sixteenths (see SixteenthsKernels). The pixels x0 and x1 of sixteen columns
// are picked as whole 32-bit words, their bytes interleaved (c0, c1) for a multiply-add of byte
// pairs into 16-bit H. The interleave works within 128-bit lanes, so a row block holds the H of
// pixels {0, 1, 4, 5, 8, 9, 12, 13} and then of {2, 3, 6, 7, 10, 11, 14, 15}; packing the two
// halves back to bytes, also within lanes, restores the pixel order.

constexpr size_t kFixedBlockElements = 4 * kBlock;  // uint16 per block of a row

constexpr size_t kWeightBytesPerColumn = 8;
static_assert(kWeightBytesPerColumn <= kSixteenthsWeightBytesPerColumn);

bool PrepareSixteenths(const ColumnView& columns, uint8_t* weights) {
  for (int x = 0; x < columns.padded_width; x += kBlock) {
    uint8_t* block = weights + static_cast<size_t>(x) * kWeightBytesPerColumn;
    for (int half = 0; half < 2; ++half) {
      for (int lane = 0; lane < 4; ++lane) {
        for (int pixel = 0; pixel < 2; ++pixel) {
          int column = x + 4 * lane + 2 * half + pixel;
          uint8_t a = static_cast<uint8_t>(columns.weight0[column] * 16.0f);
          uint8_t b = static_cast<uint8_t>(columns.weight1[column] * 16.0f);
          uint8_t* pairs = block + 64 * half + 16 * lane + 8 * pixel;
          for (int channel = 0; channel < 4; ++channel) {
            pairs[2 * channel] = a;
            pairs[2 * channel + 1] = b;
          }
        }
      }
    }
  }
  return true;
}

void InterpolateSixteenths(const uint8_t* pixels, const ColumnView& columns, const uint8_t* weights,
                           uint16_t* row) {
  const int32_t* words = reinterpret_cast<const int32_t*>(pixels);
  const __m512i last = _mm512_set1_epi32(columns.source_width - 1);
  const __m512i one = _mm512_set1_epi32(1);
  for (int x = 0; x < columns.padded_width; x += kBlock) {
    __m512i left = _mm512_loadu_si512(columns.x0 + x);
    __m512i right = _mm512_min_epi32(_mm512_add_epi32(left, one), last);
    int start = columns.x0[x];
    int end = columns.x0[x + kBlock - 1] + 1;
    if (end > columns.source_width - 1) end = columns.source_width - 1;
    __m512i c0, c1;
    if (end - start < kBlock) {
      // Only the pixels that exist are loaded: the masked-off ones are neither read nor faulted.
      __m512i window = _mm512_maskz_loadu_epi32(TailMask(columns.source_width - start), words + start);
      __m512i base = _mm512_set1_epi32(start);
      c0 = _mm512_permutexvar_epi32(_mm512_sub_epi32(left, base), window);
      c1 = _mm512_permutexvar_epi32(_mm512_sub_epi32(right, base), window);
    } else {
      c0 = _mm512_i32gather_epi32(left, words, 4);
      c1 = _mm512_i32gather_epi32(right, words, 4);
    }
    const uint8_t* block_weights = weights + static_cast<size_t>(x) * kWeightBytesPerColumn;
    uint16_t* out = row + static_cast<size_t>(x / kBlock) * kFixedBlockElements;
    __m512i low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c0, c1), _mm512_loadu_si512(block_weights));
    __m512i high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c0, c1), _mm512_loadu_si512(block_weights + 64));
    _mm512_storeu_si512(out, low);
    _mm512_storeu_si512(out + kFixedBlockElements / 2, high);
  }
}

// Eight-bit results in 16-bit lanes of both halves, back to sixteen pixels in order.
void StoreSixteenths(__m512i low, __m512i high, int x, int width, uint32_t* out) {
  _mm512_mask_storeu_epi32(out + x, TailMask(width - x), _mm512_packus_epi16(low, high));
}

void BlendSixteenths(const uint16_t* upper, const uint16_t* lower, int weight0, int weight1,
                     const ColumnView& columns, uint32_t* out) {
  const __m512i w0 = _mm512_set1_epi16(static_cast<int16_t>(weight0));
  const __m512i w1 = _mm512_set1_epi16(static_cast<int16_t>(weight1));
  auto half = [&](size_t at) {
    __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_loadu_si512(upper + at), w0),
                                   _mm512_mullo_epi16(_mm512_loadu_si512(lower + at), w1));
    return _mm512_srli_epi16(sum, 8);
  };
  for (int x = 0; x < columns.width; x += kBlock) {
    size_t at = static_cast<size_t>(x / kBlock) * kFixedBlockElements;
    StoreSixteenths(half(at), half(at + kFixedBlockElements / 2), x, columns.width, out);
  }
}

void TruncateSixteenths(const uint16_t* upper, const ColumnView& columns, uint32_t* out) {
  for (int x = 0; x < columns.width; x += kBlock) {
    size_t at = static_cast<size_t>(x / kBlock) * kFixedBlockElements;
    StoreSixteenths(_mm512_srli_epi16(_mm512_loadu_si512(upper + at), 4),
                    _mm512_srli_epi16(_mm512_loadu_si512(upper + at + kFixedBlockElements / 2), 4), x,
                    columns.width, out);
  }
}

constexpr SixteenthsKernels kSixteenths{PrepareSixteenths, InterpolateSixteenths, BlendSixteenths,
                                        TruncateSixteenths};

}  // namespace

const ScaleRowKernels& Avx512ScaleRowKernels() {
  static constexpr ScaleRowKernels kernels{Expand, Interpolate, Blend, Truncate, &kSixteenths};
  return kernels;
}

}  // namespace renderer
