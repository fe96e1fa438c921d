/*
 * Packs each 8 x 16 cell into one byte per row, the form getCharBitmap gives, and takes the first
 * code from 32 to 126 whose glyph is the same.
 */
#include "overlay_reader.h"

#include <cstring>

#include "render_context.h"

namespace renderer::testing {

std::string ReadOverlayLine(const uint32_t* pixels, size_t stride, int width, int height) {
  std::string line;
  for (int x = 10; x + 8 <= width && 30 + 16 <= height; x += 10) {
    unsigned char cell[16] = {};
    for (int r = 0; r < 16; ++r) {
      for (int k = 0; k < 8; ++k) {
        if (pixels[static_cast<size_t>(30 + r) * stride + x + k] == 0xFFFFFFFFu) cell[r] |= 0x80 >> k;
      }
    }
    char found = '?';
    for (int code = 32; code <= 126; ++code) {
      if (std::memcmp(cell, RenderContext::getCharBitmap(static_cast<char>(code)), 16) == 0) {
        found = static_cast<char>(code);
        break;
      }
    }
    line += found;
  }
  // For an all-blank line find_last_not_of gives npos; npos + 1 wraps to 0, leaving an empty
  // string.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace renderer::testing
