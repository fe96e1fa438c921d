#include "scale_rows_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

// Only plain data is touched here (see ColumnView): this file is built for AVX2.

namespace renderer {
namespace {

constexpr int kBlock = 8;  // floats or pixels per register
static_assert(kColumnBlock % kBlock == 0, "tables are padded to whole registers");

// Lanes below `count` set: the pixels of a block that exist.
__m256i LeadingLanes(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight pixels from `pixels` on, of which only `available` exist: the others are neither read
// (nor faulted) but zero.
__m256i LoadPixels(const uint8_t* pixels, int available) {
  if (available >= kBlock) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(pixels), LeadingLanes(available));
}

// An output row is written once and then handed to the display: our caches gain nothing from
// holding it, and filling them with it first reads every line of it from memory and evicts the
// source rows. Streaming stores skip both, where the row's blocks are 32-byte aligned (they all are
// or none is: blocks are eight pixels apart). They are ordered by FinishRow.
bool StreamsRow(const uint32_t* out) { return (reinterpret_cast<uintptr_t>(out) & 31) == 0; }

// Eight pixels to out[x..], of which only those before `width` are written.
void StorePixels(__m256i pixels, uint32_t* out, int x, int width, bool stream) {
  if (x + kBlock > width) {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + x), LeadingLanes(width - x), pixels);
  } else if (stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), pixels);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pixels);
  }
}

// Streamed stores are seen by other processors only after a fence, and the buffer may be posted
// from another thread as soon as the frame returns.
void FinishRow(bool stream) {
  if (stream) _mm_sfence();
}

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

// The integer form on sixteenths (see SixteenthsKernels). The pixels x0 and x1 of eight columns
// are brought together with their bytes interleaved (c0, c1) for a multiply-add of byte pairs into
// 16-bit H. Interleaving works within 128-bit halves, so a row block holds the H of pixels
// {0, 1, 4, 5} and then of {2, 3, 6, 7}; packing the two back to bytes, also within halves,
// restores the pixel order.
//
// Where each half's four columns draw on at most four source pixels (upscaling by 4/3 or more, the
// common case), each half loads those sixteen bytes and one byte shuffle per register picks the
// pairs straight out of them. Otherwise whole pixels are picked (a permute out of an eight-pixel
// window, or a gather where even that is too narrow) and interleaved.
enum class SixteenthsSource : int32_t { kHalfWindows, kWindow, kGather };

struct SixteenthsBlock {
  uint8_t weights[2][32];  // A, B per byte pair, in the layout of the interleaved pairs
  union {
    uint8_t pairs[2][32];  // kHalfWindows: byte indices into each half's window
    struct {
      int32_t left[kBlock];   // source pixel x0 of each column
      int32_t right[kBlock];  // x1, clamped to the row
    } pixels;
  };
  int32_t half_start[2];  // kHalfWindows: first pixel of each half's window
  SixteenthsSource source;
};

// Where every sixteenth is also a sixteenth of the scale's inverse (2, 4/3, 1/2...), the columns
// repeat every sixteen: each pair of blocks is the first pair moved along the source by the same
// number of pixels. Such pairs are drawn with the first pair's tables held in registers.
struct SixteenthsTable {
  int32_t repeated_pairs;     // leading pairs of blocks that repeat the first pair, the first included
  int32_t pair_step;          // source pixels from one of those pairs to the next
  SixteenthsBlock blocks[1];  // one per block of columns, however many the row has
};
static_assert(offsetof(SixteenthsTable, blocks) + sizeof(SixteenthsBlock) <=
              kBlock * kSixteenthsWeightBytesPerColumn);

constexpr size_t kFixedBlockElements = 4 * kBlock;  // uint16 per block of a row
constexpr int kHalfPixels = kBlock / 2;             // pixels in a 128-bit half

// Where pixel i of a block lands among the interleaved pairs: register (i / 2) % 2, 128-bit half
// i / 4, first or second pixel of that half by i % 2; each pixel takes eight bytes.
size_t PairOffset(int i) { return 32 * static_cast<size_t>((i / 2) % 2) + 16 * (i / 4) + 8 * (i % 2); }

// Whether block `b` is block `b - 2` moved along by `step` pixels.
bool RepeatsMoved(const SixteenthsBlock* blocks, int b, int step) {
  const SixteenthsBlock& block = blocks[b];
  const SixteenthsBlock& earlier = blocks[b - 2];
  return block.source == SixteenthsSource::kHalfWindows && earlier.source == SixteenthsSource::kHalfWindows &&
         block.half_start[0] - earlier.half_start[0] == step &&
         block.half_start[1] - earlier.half_start[1] == step &&
         std::memcmp(block.weights, earlier.weights, sizeof block.weights) == 0 &&
         std::memcmp(block.pairs, earlier.pairs, sizeof block.pairs) == 0;
}

bool PrepareSixteenths(const ColumnView& columns, uint8_t* weights) {
  auto* table = reinterpret_cast<SixteenthsTable*>(weights);
  SixteenthsBlock* blocks = table->blocks;
  for (int x = 0; x < columns.padded_width; x += kBlock) {
    SixteenthsBlock& block = blocks[x / kBlock];
    int left[kBlock], right[kBlock];
    for (int i = 0; i < kBlock; ++i) {
      left[i] = columns.x0[x + i];
      right[i] = left[i] + 1 < columns.source_width ? left[i] + 1 : columns.source_width - 1;
      uint8_t* pairs = &block.weights[0][0] + PairOffset(i);
      uint8_t a = static_cast<uint8_t>(columns.weight0[x + i] * 16.0f);
      uint8_t b = static_cast<uint8_t>(columns.weight1[x + i] * 16.0f);
      for (int channel = 0; channel < 4; ++channel) {
        pairs[2 * channel] = a;
        pairs[2 * channel + 1] = b;
      }
    }
    // A half window must lie inside the row: its sixteen bytes are read whole.
    bool halves_fit = true;
    for (int half = 0; half < 2; ++half) {
      int first = left[half * kHalfPixels];
      halves_fit = halves_fit && right[half * kHalfPixels + kHalfPixels - 1] - first < kHalfPixels &&
                   first + kHalfPixels <= columns.source_width;
      block.half_start[half] = first;
    }
    if (halves_fit) {
      block.source = SixteenthsSource::kHalfWindows;
      for (int i = 0; i < kBlock; ++i) {
        int first = block.half_start[i / kHalfPixels];
        uint8_t* pairs = &block.pairs[0][0] + PairOffset(i);
        for (int channel = 0; channel < 4; ++channel) {
          pairs[2 * channel] = static_cast<uint8_t>(4 * (left[i] - first) + channel);
          pairs[2 * channel + 1] = static_cast<uint8_t>(4 * (right[i] - first) + channel);
        }
      }
      continue;
    }
    block.source =
        right[kBlock - 1] - left[0] < kBlock ? SixteenthsSource::kWindow : SixteenthsSource::kGather;
    for (int i = 0; i < kBlock; ++i) {
      block.pixels.left[i] = left[i];
      block.pixels.right[i] = right[i];
    }
  }
  const int block_count = columns.padded_width / kBlock;
  table->repeated_pairs = 0;
  table->pair_step = block_count >= 4 ? blocks[2].half_start[0] - blocks[0].half_start[0] : 0;
  if (block_count >= 2 && blocks[0].source == SixteenthsSource::kHalfWindows &&
      blocks[1].source == SixteenthsSource::kHalfWindows) {
    table->repeated_pairs = 1;
    while (2 * table->repeated_pairs + 1 < block_count &&
           RepeatsMoved(blocks, 2 * table->repeated_pairs, table->pair_step) &&
           RepeatsMoved(blocks, 2 * table->repeated_pairs + 1, table->pair_step)) {
      ++table->repeated_pairs;
    }
  }
  return true;
}

__m256i LoadBlock(const void* bytes) { return _mm256_loadu_si256(static_cast<const __m256i*>(bytes)); }

// The interleaved (c0, c1) byte pairs of a block, as two registers (see PairOffset).
void PickPairs(const uint8_t* pixels, const ColumnView& columns, const SixteenthsBlock& block,
               __m256i pairs[2]) {
  if (block.source == SixteenthsSource::kHalfWindows) {
    __m256i windows = _mm256_loadu2_m128i(
        reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(block.half_start[1])),
        reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(block.half_start[0])));
    pairs[0] = _mm256_shuffle_epi8(windows, LoadBlock(block.pairs[0]));
    pairs[1] = _mm256_shuffle_epi8(windows, LoadBlock(block.pairs[1]));
    return;
  }
  __m256i left = LoadBlock(block.pixels.left);
  __m256i right = LoadBlock(block.pixels.right);
  __m256i c0, c1;
  if (block.source == SixteenthsSource::kWindow) {
    int start = block.pixels.left[0];
    __m256i window = LoadPixels(pixels + 4 * static_cast<size_t>(start), columns.source_width - start);
    __m256i base = _mm256_set1_epi32(start);
    c0 = _mm256_permutevar8x32_epi32(window, _mm256_sub_epi32(left, base));
    c1 = _mm256_permutevar8x32_epi32(window, _mm256_sub_epi32(right, base));
  } else {
    const int* words = reinterpret_cast<const int*>(pixels);
    c0 = _mm256_i32gather_epi32(words, left, 4);
    c1 = _mm256_i32gather_epi32(words, right, 4);
  }
  pairs[0] = _mm256_unpacklo_epi8(c0, c1);
  pairs[1] = _mm256_unpackhi_epi8(c0, c1);
}

// H of one block whose pairs come from half windows: `first` and `second` are where they start.
void InterpolateHalfWindows(const uint8_t* pixels, int first, int second, const __m256i pairs[2],
                            const __m256i weights[2], uint16_t* out) {
  __m256i windows =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(second)),
                          reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(first)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(windows, pairs[0]), weights[0]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kFixedBlockElements / 2),
                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(windows, pairs[1]), weights[1]));
}

void InterpolateSixteenths(const uint8_t* pixels, const ColumnView& columns, const uint8_t* weights,
                           uint16_t* row) {
  const auto* table = reinterpret_cast<const SixteenthsTable*>(weights);
  const SixteenthsBlock* blocks = table->blocks;
  int b = 0;
  if (table->repeated_pairs > 0) {
    __m256i pairs[2][2], block_weights[2][2];
    int offsets[2][2];
    for (int i = 0; i < 2; ++i) {
      for (int half = 0; half < 2; ++half) {
        pairs[i][half] = LoadBlock(blocks[i].pairs[half]);
        block_weights[i][half] = LoadBlock(blocks[i].weights[half]);
        offsets[i][half] = blocks[i].half_start[half] - blocks[0].half_start[0];
      }
    }
    const int step = table->pair_step;
    int start = blocks[0].half_start[0];
    for (; b < 2 * table->repeated_pairs; b += 2, start += step) {
      uint16_t* out = row + static_cast<size_t>(b) * kFixedBlockElements;
      InterpolateHalfWindows(pixels, start + offsets[0][0], start + offsets[0][1], pairs[0], block_weights[0],
                             out);
      InterpolateHalfWindows(pixels, start + offsets[1][0], start + offsets[1][1], pairs[1], block_weights[1],
                             out + kFixedBlockElements);
    }
  }
  for (; b < columns.padded_width / kBlock; ++b) {
    const SixteenthsBlock& block = blocks[b];
    __m256i pairs[2];
    PickPairs(pixels, columns, block, pairs);
    uint16_t* out = row + static_cast<size_t>(b) * kFixedBlockElements;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_maddubs_epi16(pairs[0], LoadBlock(block.weights[0])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kFixedBlockElements / 2),
                        _mm256_maddubs_epi16(pairs[1], LoadBlock(block.weights[1])));
  }
}

__m256i LoadRow(const uint16_t* row) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)); }

void BlendSixteenths(const uint16_t* upper, const uint16_t* lower, int weight0, int weight1,
                     const ColumnView& columns, uint32_t* out) {
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(weight0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(weight1));
  auto half = [&](size_t at) {
    __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(LoadRow(upper + at), w0),
                                   _mm256_mullo_epi16(LoadRow(lower + at), w1));
    return _mm256_srli_epi16(sum, 8);
  };
  const int width = columns.width;
  const bool stream = StreamsRow(out);
  for (int x = 0; x < width; x += kBlock) {
    size_t at = static_cast<size_t>(x / kBlock) * kFixedBlockElements;
    StorePixels(_mm256_packus_epi16(half(at), half(at + kFixedBlockElements / 2)), out, x, width, stream);
  }
  FinishRow(stream);
}

void TruncateSixteenths(const uint16_t* upper, const ColumnView& columns, uint32_t* out) {
  const int width = columns.width;
  const bool stream = StreamsRow(out);
  for (int x = 0; x < width; x += kBlock) {
    size_t at = static_cast<size_t>(x / kBlock) * kFixedBlockElements;
    __m256i low = _mm256_srli_epi16(LoadRow(upper + at), 4);
    __m256i high = _mm256_srli_epi16(LoadRow(upper + at + kFixedBlockElements / 2), 4);
    StorePixels(_mm256_packus_epi16(low, high), out, x, width, stream);
  }
  FinishRow(stream);
}

constexpr SixteenthsKernels kSixteenths{PrepareSixteenths, InterpolateSixteenths, BlendSixteenths,
                                        TruncateSixteenths};

}  // namespace

const ScaleRowKernels& Avx2ScaleRowKernels() {
  static constexpr ScaleRowKernels kernels{PrepareFloat, InterpolateFloat, Blend, Truncate, &kSixteenths};
  return kernels;
}

}  // namespace renderer
