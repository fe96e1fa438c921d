#pragma once

// The colours guest-painter shows, which the viewer's measuring mode looks for in the frames it
// receives: one at start, then another after each input event. The frames come through a lossy
// codec, so the colours lie far apart and are compared with a margin.

#include <cstdint>
#include <cstdlib>

namespace guest_painter {

struct Rgb {
  uint8_t r, g, b;
};

// A purple no desktop shows until the first event; then light and dark by turns.
constexpr Rgb c_startColour{190, 50, 150};
constexpr Rgb ColourAfterEvent(int events) { return events % 2 == 1 ? Rgb{235, 235, 235} : Rgb{20, 20, 20}; }

// What the codec may change in a channel of a plain area.
constexpr int c_codecMargin = 40;

inline bool LooksLike(Rgb seen, Rgb shown) {
  return std::abs(seen.r - shown.r) <= c_codecMargin && std::abs(seen.g - shown.g) <= c_codecMargin &&
         std::abs(seen.b - shown.b) <= c_codecMargin;
}

}  // namespace guest_painter
