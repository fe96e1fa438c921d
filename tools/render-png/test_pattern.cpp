/*
 * Each pixel is computed from its coordinates alone: the edge frame and diagonal win over the bars
 * in the upper two thirds and the ramp below.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb c_bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};

}  // namespace

std::vector<uint8_t> MakeTestPattern(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  constexpr int bar_count = static_cast<int>(std::size(c_bars));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb colour;
      // At 320 x 180, row 90 gives the diagonal x = 159 to 161.
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1 ||
          std::abs(x * height - y * width) < std::max(width, height)) {
        colour = {255, 64, 0};  // edge frame and diagonal
      } else if (y < height * 2 / 3) {
        // Since x < width, the index stays below bar_count.
        colour = c_bars[x * bar_count / width];
      } else {
        // Width 1 never divides by zero here: x == 0 went to the edge branch.
        auto level = static_cast<uint8_t>(x * 255 / (width - 1));
        colour = {level, level, level};
      }
      uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      pixel[0] = colour.r;
      pixel[1] = colour.g;
      pixel[2] = colour.b;
      pixel[3] = 255;
    }
  }
  return pixels;
}
