#pragma once

// The guest's sound server streams its sound as bare bytes: signed 16-bit little-endian samples,
// two channels interleaved, with no header and no framing. TCP cuts that stream anywhere, inside a
// sample as well, so the bytes of a frame that one read cuts short wait here for the next read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace viewer {

struct StereoFrame {
  int16_t left = 0;
  int16_t right = 0;

  bool operator==(const StereoFrame& other) const { return left == other.left && right == other.right; }
};

constexpr size_t c_bytesPerFrame = 4;
// Frames go to the local sound server as they lie in memory.
static_assert(sizeof(StereoFrame) == c_bytesPerFrame);

class FrameAssembler {
 public:
  // Appends to `out` every frame that `bytes` completes; the bytes of an incomplete last frame are
  // held for the next call.
  void Feed(const uint8_t* bytes, size_t count, std::vector<StereoFrame>& out);
  size_t HeldBytes() const { return m_heldCount; }

 private:
  uint8_t m_held[c_bytesPerFrame] = {};
  size_t m_heldCount = 0;
};

}  // namespace viewer
