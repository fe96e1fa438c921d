#include "frame_fill.h"

#include <gtest/gtest.h>

#include <vector>

namespace renderer {
namespace {

constexpr uint32_t kStale = 0xDEADBEEF;

struct FillCase {
  const char* name;
  int width, height, stride;
  FitRect rect;
};

constexpr FillCase kFillCases[] = {
    {"bars above and below", 8, 10, 12, {0, 3, 8, 4, 1.0f}},
    {"bars left and right", 10, 6, 10, {2, 0, 6, 6, 1.0f}},
    {"whole buffer", 5, 5, 7, {0, 0, 5, 5, 1.0f}},
    {"nothing to draw", 6, 4, 9, {}},
    {"zero-width image", 6, 4, 9, {3, 0, 0, 4, 1.0f}},
    {"zero-height image", 6, 4, 9, {0, 2, 6, 0, 1.0f}},
};

// Every word outside the image becomes 0, padding included; the image's words are left to the
// scaler, so clearing and drawing each touch a pixel once.
TEST(ClearOutside, ZeroesExactlyWhatTheImageDoesNotCover) {
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> buffer(static_cast<size_t>(c.stride) * c.height, kStale);
    ClearOutside(buffer.data(), c.height, c.stride, c.rect);
    bool drawn = c.rect.width > 0 && c.rect.height > 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.stride; ++x) {
        bool inside = drawn && x >= c.rect.x && x < c.rect.x + c.rect.width && y >= c.rect.y &&
                      y < c.rect.y + c.rect.height;
        ASSERT_EQ(buffer[static_cast<size_t>(y) * c.stride + x], inside ? kStale : 0u)
            << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace renderer
