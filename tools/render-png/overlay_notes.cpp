#include "overlay_notes.h"

#include <algorithm>

#include "perf_overlay.h"

namespace {

int CharacterX(size_t index) {
  return renderer::c_perfOverlayX + renderer::c_perfOverlayAdvance * static_cast<int>(index);
}

// The characters that the picture's width shows whole; the rest lie past its right edge, or in
// the buffer's row padding, which is no part of the picture.
size_t WholeCharacters(const std::string& line, int width) {
  size_t count = 0;
  while (count < line.size() && CharacterX(count) + renderer::c_glyphWidth <= width) ++count;
  return count;
}

bool AnyTransparentPixel(const ndk_standin::PostedFrame& frame, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < std::min(y1, frame.height); ++y) {
    for (int x = x0; x < std::min(x1, frame.width); ++x) {
      if (frame.At(x, y) >> 24 == 0) return true;  // alpha is the last byte of an RGBA_8888 word
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> OverlayNotes(const std::string& line, const ndk_standin::PostedFrame& frame) {
  const size_t whole = WholeCharacters(line, frame.width);
  if (whole == 0 || frame.height <= renderer::c_perfOverlayY) {
    return {"the window is too small to show the overlay, which starts " +
            std::to_string(renderer::c_perfOverlayX) + " pixels in and " +
            std::to_string(renderer::c_perfOverlayY) + " rows down"};
  }
  std::vector<std::string> notes;
  if (whole < line.size()) {
    std::string shown = line.substr(0, whole);
    shown.erase(shown.find_last_not_of(' ') + 1);
    notes.push_back("the window's right edge cuts the overlay after \"" + shown + "\"");
  }
  const int top = renderer::c_perfOverlayY;
  const int bottom = top + renderer::c_glyphHeight;
  if (frame.height < bottom) notes.push_back("the window's bottom edge cuts the overlay's lower rows");
  const int right = CharacterX(line.size() - 1) + renderer::c_glyphWidth;
  if (AnyTransparentPixel(frame, renderer::c_perfOverlayX, right, top, bottom)) {
    notes.push_back(
        "the overlay's white text lies on a transparent bar: look at the PNG on a dark background");
  }
  return notes;
}
