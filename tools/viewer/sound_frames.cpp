/*
 * Turns a byte stream cut at arbitrary points into whole stereo frames, completing a held frame
 * first.
 */
#include "sound_frames.h"

namespace viewer {
namespace {

int16_t Sample(const uint8_t* little_endian) {
  return static_cast<int16_t>(static_cast<uint16_t>(little_endian[0] | little_endian[1] << 8));
}

StereoFrame Frame(const uint8_t* bytes) { return {Sample(bytes), Sample(bytes + 2)}; }

}  // namespace

void FrameAssembler::Feed(const uint8_t* bytes, size_t count, std::vector<StereoFrame>& out) {
  while (m_heldCount > 0 && count > 0) {
    m_held[m_heldCount++] = *bytes++;
    --count;
    if (m_heldCount == c_bytesPerFrame) {
      out.push_back(Frame(m_held));
      m_heldCount = 0;
    }
  }
  for (; count >= c_bytesPerFrame; bytes += c_bytesPerFrame, count -= c_bytesPerFrame)
    out.push_back(Frame(bytes));
  // Fewer than four bytes remain. With 1 held and 6 fed, 3 complete the held frame and 3 are kept
  // here.
  for (; count > 0; --count) m_held[m_heldCount++] = *bytes++;
}

}  // namespace viewer
