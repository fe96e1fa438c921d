#pragma once

// What the AVX2 row kernels share: loading and storing blocks of eight pixels. Only the files
// built for AVX2 include this, so whichever copy of these inline functions the linker keeps is
// only ever called from code that runs after the processor check.

#include <immintrin.h>

#include <cstdint>

#include "scale_rows.h"

namespace renderer::avx2 {

constexpr int kBlock = 8;  // floats or pixels per register
static_assert(kColumnBlock % kBlock == 0, "tables are padded to whole registers");

// Lanes below `count` set: the pixels of a block that exist.
inline __m256i LeadingLanes(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight pixels from `pixels` on, of which only `available` exist: the others are neither read
// (nor faulted) but zero.
inline __m256i LoadPixels(const uint8_t* pixels, int available) {
  if (available >= kBlock) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(pixels), LeadingLanes(available));
}

// An output row is written once and then handed to the display: our caches gain nothing from
// holding it, and filling them with it first reads every line of it from memory and evicts the
// source rows. Streaming stores skip both, where the row's blocks are 32-byte aligned (they all are
// or none is: blocks are eight pixels apart). They are ordered by FinishRow.
inline bool StreamsRow(const uint32_t* out) { return (reinterpret_cast<uintptr_t>(out) & 31) == 0; }

// Eight pixels to out[x..], of which only those before `width` are written.
inline void StorePixels(__m256i pixels, uint32_t* out, int x, int width, bool stream) {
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
inline void FinishRow(bool stream) {
  if (stream) _mm_sfence();
}

}  // namespace renderer::avx2
