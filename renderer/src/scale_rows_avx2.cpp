#include "scale_rows_avx2.h"

#include <immintrin.h>

#include <cstddef>

#include "scale_rows_avx2_pixels.h"

// Only plain data is touched here (see ColumnView): this file is built for AVX2.

namespace renderer {
namespace avx2 {
namespace {

// The float form. Where fx is a whole number of 2^-15 (every column whose position is 256 or more:
// a float there has at most 15 bits below the point), 1 - fx is too, say fx = B / 2^15 and
// 1 - fx = A / 2^15 with A + B = 2^15. Then c0 * (1 - fx) and c1 * fx are multiples of 2^-15
// below 2^8, and so is their sum: 23 significant bits at most, so no operation of the horizontal
// pass rounds, and h is exactly H / 2^15 with H = c0 * A + c1 * B, an integer multiply-add of
// 16-bit pairs. Rows hold H as floats, every column scaled alike (other columns' h is multiplied
// by 2^15, which is exact), and the vertical pass multiplies by (1 - fy) / 2^15 and fy / 2^15:
// scaling by a power of two commutes with each rounding, so the bytes are the formula's.
//
// A block's H lands in four registers of two pixels each, {0, 4}, {1, 5}, {2, 6} and {3, 7} (the
// byte interleave works within 128-bit halves), which is also the order in which the saturating
// packs of the vertical pass put the pixels back in a row.
constexpr float kExactScale = 32768.0f;  // 2^15
constexpr float kExactUnscale = 1.0f / kExactScale;

enum class FloatSource : int32_t { kWindow, kGather };

struct FloatBlock {
  int32_t left[kBlock];   // x0 of each column, counted from `start`
  int32_t right[kBlock];  // x1, clamped to the row, counted from `start`
  int16_t pairs[4][16];   // exact: (A, B) for every lane of the pixels of register r
  int32_t start;          // x0 of the block's first column
  FloatSource source;
  int32_t inexact;  // otherwise the index of the block's ScaledWeights, else -1
};

// The formula's weights times 2^15 (exact) for every lane of the pixels of register r: the scaling
// commutes with the roundings, so the products and their sum come out as H. They follow all the
// blocks, so that the blocks of the exact form lie close together.
struct ScaledWeights {
  float weights[2][4][kBlock];
};
static_assert(sizeof(FloatBlock) + sizeof(ScaledWeights) <= kBlock * kFloatTableBytesPerColumn);

// Whether `weight` is a whole number of 2^-15; multiplying by a power of two is exact.
bool IsWholeScaled(float weight) {
  float scaled = weight * kExactScale;
  return scaled == static_cast<float>(static_cast<int>(scaled));
}

// The pixel of a block in half `half` of register r.
int RegisterPixel(int r, int half) { return r + 4 * half; }

// (A, B) of the block's columns from x on; fx = 0 reads x0 twice (see below), so `right` may change.
void PrepareExactWeights(const ColumnView& columns, int x, const int left[kBlock], int right[kBlock],
                         FloatBlock& block) {
  for (int r = 0; r < 4; ++r) {
    for (int half = 0; half < 2; ++half) {
      int i = RegisterPixel(r, half);
      int a = static_cast<int>(columns.weight0[x + i] * kExactScale);
      int b = static_cast<int>(columns.weight1[x + i] * kExactScale);
      // A = 2^15 does not fit a 16-bit lane; fx = 0 is then c0 * 2^14 + c0 * 2^14.
      if (b == 0) {
        right[i] = left[i];
        a = b = static_cast<int>(kExactScale) / 2;
      }
      for (int lane = 0; lane < 4; ++lane) {
        block.pairs[r][8 * half + 2 * lane] = static_cast<int16_t>(a);
        block.pairs[r][8 * half + 2 * lane + 1] = static_cast<int16_t>(b);
      }
    }
  }
}

void PrepareScaledWeights(const ColumnView& columns, int x, ScaledWeights& weights) {
  for (int r = 0; r < 4; ++r) {
    for (int lane = 0; lane < kBlock; ++lane) {
      int i = RegisterPixel(r, lane / 4);
      weights.weights[0][r][lane] = columns.weight0[x + i] * kExactScale;
      weights.weights[1][r][lane] = columns.weight1[x + i] * kExactScale;
    }
  }
}

void PrepareFloat(const ColumnView& columns, uint8_t* tables) {
  auto* blocks = reinterpret_cast<FloatBlock*>(tables);
  auto* scaled = reinterpret_cast<ScaledWeights*>(blocks + columns.padded_width / kBlock);
  int inexact_blocks = 0;
  for (int x = 0; x < columns.padded_width; x += kBlock) {
    FloatBlock& block = blocks[x / kBlock];
    int left[kBlock], right[kBlock];
    bool exact = true;
    for (int i = 0; i < kBlock; ++i) {
      left[i] = columns.x0[x + i];
      right[i] = left[i] + 1 < columns.source_width ? left[i] + 1 : columns.source_width - 1;
      exact = exact && IsWholeScaled(columns.weight0[x + i]) && IsWholeScaled(columns.weight1[x + i]);
    }
    block.start = left[0];
    block.source = right[kBlock - 1] - block.start < kBlock ? FloatSource::kWindow : FloatSource::kGather;
    block.inexact = exact ? -1 : inexact_blocks++;
    if (exact) {
      PrepareExactWeights(columns, x, left, right, block);
    } else {
      PrepareScaledWeights(columns, x, scaled[block.inexact]);
    }
    for (int i = 0; i < kBlock; ++i) {
      block.left[i] = left[i] - block.start;
      block.right[i] = right[i] - block.start;
    }
  }
}

__m256i LoadWords(const void* words) { return _mm256_loadu_si256(static_cast<const __m256i*>(words)); }

// Pixels x0 and x1 of every column of a block.
void PickPixels(const uint8_t* pixels, const ColumnView& columns, const FloatBlock& block, __m256i& c0,
                __m256i& c1) {
  __m256i left = LoadWords(block.left);
  __m256i right = LoadWords(block.right);
  const uint8_t* first = pixels + 4 * static_cast<size_t>(block.start);
  if (block.source == FloatSource::kWindow) {
    __m256i window = LoadPixels(first, columns.source_width - block.start);
    c0 = _mm256_permutevar8x32_epi32(window, left);
    c1 = _mm256_permutevar8x32_epi32(window, right);
  } else {
    const int* words = reinterpret_cast<const int*>(first);
    c0 = _mm256_i32gather_epi32(words, left, 4);
    c1 = _mm256_i32gather_epi32(words, right, 4);
  }
}

// The four lanes of pixels as 32-bit integers, in the registers {0, 4}, {1, 5}, {2, 6}, {3, 7}.
void SpreadLanes(__m256i pixels, __m256i lanes[4]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i low = _mm256_unpacklo_epi8(pixels, zero);  // pixels {0, 1} and {4, 5} as 16-bit lanes
  __m256i high = _mm256_unpackhi_epi8(pixels, zero);
  lanes[0] = _mm256_unpacklo_epi16(low, zero);
  lanes[1] = _mm256_unpackhi_epi16(low, zero);
  lanes[2] = _mm256_unpacklo_epi16(high, zero);
  lanes[3] = _mm256_unpackhi_epi16(high, zero);
}

void InterpolateFloat(const uint8_t* pixels, const ColumnView& columns, const uint8_t* tables, float*,
                      float* row) {
  const auto* blocks = reinterpret_cast<const FloatBlock*>(tables);
  const int padded_width = columns.padded_width;
  const auto* scaled = reinterpret_cast<const ScaledWeights*>(blocks + padded_width / kBlock);
  for (int b = 0; b < padded_width / kBlock; ++b) {
    const FloatBlock& block = blocks[b];
    float* out = row + static_cast<size_t>(b) * 4 * kBlock;
    __m256i c0, c1;
    PickPixels(pixels, columns, block, c0, c1);
    if (block.inexact < 0) {
      const __m256i zero = _mm256_setzero_si256();
      __m256i low = _mm256_unpacklo_epi8(c0, c1);  // (c0, c1) byte pairs of pixels {0, 1} and {4, 5}
      __m256i high = _mm256_unpackhi_epi8(c0, c1);
      __m256i pairs[4] = {_mm256_unpacklo_epi8(low, zero), _mm256_unpackhi_epi8(low, zero),
                          _mm256_unpacklo_epi8(high, zero), _mm256_unpackhi_epi8(high, zero)};
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        __m256i sums = _mm256_madd_epi16(pairs[r], LoadWords(block.pairs[r]));
        _mm256_storeu_ps(out + kBlock * r, _mm256_cvtepi32_ps(sums));
      }
      continue;
    }
    __m256i lanes0[4], lanes1[4];
    SpreadLanes(c0, lanes0);
    SpreadLanes(c1, lanes1);
    const ScaledWeights& weights = scaled[block.inexact];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      __m256 h =
          _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(lanes0[r]), _mm256_loadu_ps(weights.weights[0][r])),
                        _mm256_mul_ps(_mm256_cvtepi32_ps(lanes1[r]), _mm256_loadu_ps(weights.weights[1][r])));
      _mm256_storeu_ps(out + kBlock * r, h);
    }
  }
}

// Truncated lanes are 0..255 (a weighted mean of bytes whose weights sum to 1 within rounding),
// so the saturating packs keep them, and put the registers' pixels back in row order.
__m256i PackLanes(const __m256i lanes[4]) {
  return _mm256_packus_epi16(_mm256_packus_epi32(lanes[0], lanes[1]),
                             _mm256_packus_epi32(lanes[2], lanes[3]));
}

void Blend(const float* upper, const float* lower, float weight0, float weight1, const ColumnView& columns,
           uint32_t* out) {
  const __m256 w0 = _mm256_set1_ps(weight0 * kExactUnscale);
  const __m256 w1 = _mm256_set1_ps(weight1 * kExactUnscale);
  const int width = columns.width;  // read once: the stores below could alias it
  const bool stream = StreamsRow(out);
  for (int x = 0; x < width; x += kBlock) {
    __m256i lanes[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      size_t at = 4 * static_cast<size_t>(x) + kBlock * r;
      __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(upper + at), w0),
                                   _mm256_mul_ps(_mm256_loadu_ps(lower + at), w1));
      lanes[r] = _mm256_cvttps_epi32(value);
    }
    StorePixels(PackLanes(lanes), out, x, width, stream);
  }
  FinishRow(stream);
}

void Truncate(const float* upper, const ColumnView& columns, uint32_t* out) {
  const __m256 unscale = _mm256_set1_ps(kExactUnscale);
  const int width = columns.width;  // read once: the stores below could alias it
  const bool stream = StreamsRow(out);
  for (int x = 0; x < width; x += kBlock) {
    __m256i lanes[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
      lanes[r] = _mm256_cvttps_epi32(
          _mm256_mul_ps(_mm256_loadu_ps(upper + 4 * static_cast<size_t>(x) + kBlock * r), unscale));
    StorePixels(PackLanes(lanes), out, x, width, stream);
  }
  FinishRow(stream);
}

}  // namespace
}  // namespace avx2

const ScaleRowKernels& Avx2ScaleRowKernels() {
  static const ScaleRowKernels kernels{avx2::PrepareFloat, avx2::InterpolateFloat, avx2::Blend,
                                       avx2::Truncate, &Avx2SixteenthsKernels()};
  return kernels;
}

}  // namespace renderer
