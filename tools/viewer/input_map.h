#pragma once

// From the viewer's window to the guest: where a point of the window lies on the desktop, undoing
// the renderer's aspect fit, and the RDP pointer events of the window's buttons and wheel.

#include <cstdint>
#include <optional>

#include "rdp_session.h"

namespace viewer {

// How the desktop reached the window: the renderer fitted a desktop-sized frame into a buffer,
// and the buffer was shown over the whole window (stretched, when a resize has not yet been drawn).
struct ViewGeometry {
  int windowWidth = 0;
  int windowHeight = 0;
  int bufferWidth = 0;
  int bufferHeight = 0;
  int desktopWidth = 0;
  int desktopHeight = 0;
};

struct DesktopPoint {
  uint16_t x = 0;
  uint16_t y = 0;
};

// The desktop pixel drawn at window pixel (x, y). Points on the letterbox bars or outside the
// window go to the nearest edge of the desktop, so the guest's pointer follows along the edge.
// Empty while nothing has been drawn.
std::optional<DesktopPoint> WindowToDesktop(const ViewGeometry& view, int x, int y);

InputEvent PointerMove(DesktopPoint at);
// X button numbers: 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down, 6 and 7 the wheel
// left and right (turns only: no event for their release). Empty for buttons the guest has no use for.
std::optional<InputEvent> PointerButton(unsigned button, bool down, DesktopPoint at);

// A key of the window (X key code) pressed or released, as the guest's scancode. Needs
// freerdp_keyboard_init to have run once.
InputEvent KeyEvent(unsigned keycode, bool down);

}  // namespace viewer
