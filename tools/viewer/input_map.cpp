#include "input_map.h"

#include <freerdp/input.h>
#include <freerdp/locale/keyboard.h>

#include <algorithm>

#include "aspect_fit.h"

namespace viewer {
namespace {

// One notch of the wheel, as the server expects it.
constexpr uint16_t c_wheelStep = 0x78;

}  // namespace

std::optional<DesktopPoint> WindowToDesktop(const ViewGeometry& view, int x, int y) {
  if (view.windowWidth <= 0 || view.windowHeight <= 0 || view.desktopWidth <= 0 || view.desktopHeight <= 0) {
    return std::nullopt;
  }
  renderer::FitRect fit =
      renderer::AspectFit(view.desktopWidth, view.desktopHeight, view.bufferWidth, view.bufferHeight);
  if (fit.width <= 0 || fit.height <= 0) return std::nullopt;
  // The window shows the buffer stretched over it, column x from buffer column x * bw / ww; the
  // renderer drew desktop pixel c / scale at buffer column fit.x + c.
  int buffer_x = static_cast<int>(static_cast<int64_t>(x) * view.bufferWidth / view.windowWidth);
  int buffer_y = static_cast<int>(static_cast<int64_t>(y) * view.bufferHeight / view.windowHeight);
  int desktop_x = static_cast<int>(static_cast<float>(buffer_x - fit.x) / fit.scale);
  int desktop_y = static_cast<int>(static_cast<float>(buffer_y - fit.y) / fit.scale);
  return DesktopPoint{static_cast<uint16_t>(std::clamp(desktop_x, 0, view.desktopWidth - 1)),
                      static_cast<uint16_t>(std::clamp(desktop_y, 0, view.desktopHeight - 1))};
}

InputEvent PointerMove(DesktopPoint at) {
  return InputEvent{InputEvent::Kind::Pointer, PTR_FLAGS_MOVE, at.x, at.y};
}

std::optional<InputEvent> PointerButton(unsigned button, bool down, DesktopPoint at) {
  uint16_t flags;
  switch (button) {
    case 1:
      flags = PTR_FLAGS_BUTTON1;
      break;
    case 2:
      flags = PTR_FLAGS_BUTTON3;
      break;  // the server's button 3 is the middle one
    case 3:
      flags = PTR_FLAGS_BUTTON2;
      break;
    case 4:
      flags = PTR_FLAGS_WHEEL | c_wheelStep;
      break;
    case 5:
      flags = PTR_FLAGS_WHEEL | PTR_FLAGS_WHEEL_NEGATIVE | (0x100 - c_wheelStep);
      break;
    case 6:
      flags = PTR_FLAGS_HWHEEL | PTR_FLAGS_WHEEL_NEGATIVE | (0x100 - c_wheelStep);
      break;
    case 7:
      flags = PTR_FLAGS_HWHEEL | c_wheelStep;
      break;
    default:
      return std::nullopt;
  }
  bool wheel = button >= 4;
  if (wheel && !down) return std::nullopt;
  if (!wheel && down) flags |= PTR_FLAGS_DOWN;
  return InputEvent{InputEvent::Kind::Pointer, flags, at.x, at.y};
}

InputEvent KeyEvent(unsigned keycode, bool down) {
  InputEvent event{InputEvent::Kind::Key};
  event.down = down;
  event.scancode = freerdp_keyboard_get_rdp_scancode_from_x11_keycode(keycode);
  return event;
}

}  // namespace viewer
