#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "scale_rows_avx2.h"
#include "scale_rows_avx2_pixels.h"

// Only plain data is touched here (see ColumnView): this file is built for AVX2.

namespace renderer {
namespace avx2 {
namespace {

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
// number of pixels. Such pairs are drawn with the first pair's tables held in registers. The table
// is this header, then one block per block of columns.
struct SixteenthsTable {
  int32_t repeated_pairs;  // leading pairs of blocks that repeat the first pair, the first included
  int32_t pair_step;       // source pixels from one of those pairs to the next
};
static_assert(sizeof(SixteenthsTable) + sizeof(SixteenthsBlock) <= kBlock * kSixteenthsWeightBytesPerColumn);
static_assert(sizeof(SixteenthsTable) % alignof(SixteenthsBlock) == 0);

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
  auto* blocks = reinterpret_cast<SixteenthsBlock*>(weights + sizeof(SixteenthsTable));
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
  const auto* blocks = reinterpret_cast<const SixteenthsBlock*>(weights + sizeof(SixteenthsTable));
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
}  // namespace avx2

const SixteenthsKernels& Avx2SixteenthsKernels() { return avx2::kSixteenths; }

}  // namespace renderer
