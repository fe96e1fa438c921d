#pragma once

#include <cstdint>
#include <string>

namespace renderer {

// The frame-rate line: "FPS: 30.3 | Frames: 90 | Res: 1920x1080". The rate has one decimal; the
// width is the one the app configured, the height that of the buffer drawn into.
std::string PerfOverlayText(double fps, int64_t frames, int configured_width, int buffer_height);

}  // namespace renderer
