#pragma once

#include <cstdint>
#include <string>

namespace renderer {

// Where the line lies in the buffer: the top-left corner of its first character, and the step
// from one character to the next, an 8 x 16 glyph and two pixels of space.
constexpr int c_perfOverlayX = 10;
constexpr int c_perfOverlayY = 30;
constexpr int c_perfOverlayAdvance = 10;
constexpr int c_glyphWidth = 8;
constexpr int c_glyphHeight = 16;

// The frame-rate line: "FPS: 30.3 | Frames: 90 | Res: 1920x1080". The rate has one decimal; the
// width is the one the app configured, the height that of the buffer drawn into.
std::string PerfOverlayText(double fps, int64_t frames, int configured_width, int buffer_height);

}  // namespace renderer
