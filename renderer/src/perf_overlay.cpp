// The performance overlay: one line of white 8 x 16 glyphs drawn straight into the locked buffer,
// 10 pixels from its left edge and 30 rows from its top, with no background.

#include "perf_overlay.h"

#include <iomanip>
#include <sstream>

#include "render_context.h"

namespace renderer {
namespace {

constexpr unsigned int c_textColour = 0xFFFFFFFF;  // opaque white in RGBA_8888

}  // namespace

std::string PerfOverlayText(double fps, int64_t frames, int configured_width, int buffer_height) {
  std::ostringstream line;
  line << std::fixed << std::setprecision(1);
  line << "FPS: " << fps << " | Frames: " << frames << " | Res: " << configured_width << "x" << buffer_height;
  return line.str();
}

void RenderContext::drawPerfOverlay(unsigned int* pixels, int width, int height) {
  std::string line = PerfOverlayText(currentFps, frameCount, this->width, height);
  for (size_t i = 0; i < line.size(); ++i) {
    drawChar(pixels, width, height, line[i], c_perfOverlayX + c_perfOverlayAdvance * static_cast<int>(i),
             c_perfOverlayY);
  }
}

void RenderContext::drawChar(unsigned int* pixels, int width, int height, char c, int x, int y) {
  const unsigned char* glyph = getCharBitmap(c);
  int columns = x < width ? width - x : 0;
  int rows = y < height ? height - y : 0;
  for (int r = 0; r < c_glyphHeight && r < rows; ++r) {
    unsigned int* row = pixels + static_cast<size_t>(y + r) * width + x;
    for (int k = 0; k < c_glyphWidth && k < columns; ++k) {
      if (glyph[r] & (0x80 >> k)) row[k] = c_textColour;
    }
  }
}

}  // namespace renderer
