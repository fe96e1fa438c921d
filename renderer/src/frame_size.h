#pragma once

#include <cstdint>

namespace renderer {

// Whether an array of `length` bytes holds exactly width x height RGBA pixels. The product is
// taken without overflow: a size whose product wraps around in 32 bits is refused, not matched.
constexpr bool IsRgbaFrameSize(int64_t length, int width, int height) {
  if (width < 0 || height < 0 || length < 0) return false;
  // Both factors are below 2^31, so the product of all three stays below 2^64.
  uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  return bytes == static_cast<uint64_t>(length);
}

}  // namespace renderer
