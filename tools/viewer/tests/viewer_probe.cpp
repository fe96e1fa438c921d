// viewer_probe: what the viewer's system test checks from outside the viewer.
//
//   viewer_probe compare DESKTOP.xwd VIEW.xwd [WIDTHxHEIGHT]
//     DESKTOP.xwd is the guest desktop as a plain RDP client showed it, VIEW.xwd the viewer's
//     window. Passes (exit 0) when the view holds the desktop fitted and centred as the renderer
//     draws it: black bars outside the picture, and inside it every pixel between the darkest and
//     brightest of the four desktop pixels it is interpolated from (with a small margin), but for
//     at most one in a thousand (pointer sprites). The desktop must show a picture of some colours,
//     or nearly any view would match it. With a size, the view must have that size.
//   viewer_probe click WINDOW-NAME X Y
//     Sends a left click at (X, Y) to the window of that name, as the X server delivers one.
//   viewer_probe resize WINDOW-NAME WIDTH HEIGHT
//     Resizes the window of that name, as a person does with a window manager.
//   viewer_probe key WINDOW-NAME [ctrl+][alt+]KEY
//     Presses and releases KEY (an X key name, such as o) with those modifiers held.
//   viewer_probe overlay VIEW.xwd
//     Prints the frame-rate overlay line that the view shows, read back against the font.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aspect_fit.h"
#include "overlay_reader.h"

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel

  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

int Shift(uint32_t mask) { return mask == 0 ? 0 : __builtin_ctz(mask); }

// An xwd file of a 24- or 32-bit true-colour window: a header of big-endian words, the window's
// name, a colour map, then the pixels.
bool ReadXwd(const char* path, Image& image) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < 100) return false;
  auto field = [&](int i) { return BigEndian32(data.data() + 4 * i); };
  uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7);
  uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
  uint32_t red = field(14), green = field(15), blue = field(16), colours = field(19);
  size_t start = header_size + static_cast<size_t>(colours) * 12;
  if (bits_per_pixel != 32 || width == 0 || width > 16384 || height > 16384 ||
      start + static_cast<size_t>(bytes_per_line) * height > data.size()) {
    std::fprintf(stderr, "viewer_probe: %s: not a 32-bit xwd image\n", path);
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = data.data() + start + static_cast<size_t>(y) * bytes_per_line + x * 4;
      uint32_t word = byte_order == 0
                          ? uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]
                          : BigEndian32(p);
      uint32_t r = (word & red) >> Shift(red), g = (word & green) >> Shift(green),
               b = (word & blue) >> Shift(blue);
      image.rgb[static_cast<size_t>(y) * width + x] = r << 16 | g << 8 | b;
    }
  }
  return true;
}

constexpr size_t c_minimumColours = 16;

int Channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (8 * c)) & 0xFF); }

int Compare(const char* desktop_path, const char* view_path, const char* view_size) {
  Image desktop, view;
  if (!ReadXwd(desktop_path, desktop) || !ReadXwd(view_path, view)) return 2;
  if (view_size != nullptr && std::to_string(view.width) + "x" + std::to_string(view.height) != view_size) {
    std::fprintf(stderr, "viewer_probe: the view is %dx%d, not %s\n", view.width, view.height, view_size);
    return 1;
  }
  // A desktop of one or two colours (its background not yet drawn) would match almost any view.
  std::vector<uint32_t> colours = desktop.rgb;
  std::sort(colours.begin(), colours.end());
  size_t distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
  if (distinct < c_minimumColours) {
    std::fprintf(stderr, "viewer_probe: the desktop has only %zu colours\n", distinct);
    return 1;
  }
  renderer::FitRect fit = renderer::AspectFit(desktop.width, desktop.height, view.width, view.height);
  constexpr int c_margin = 2;
  int wrong = 0;
  int wrong_bars = 0;
  for (int y = 0; y < view.height; ++y) {
    for (int x = 0; x < view.width; ++x) {
      uint32_t got = view.At(x, y);
      bool inside = x >= fit.x && x < fit.x + fit.width && y >= fit.y && y < fit.y + fit.height;
      bool fine;
      if (!inside) {
        fine = got == 0;
      } else {
        float sx = static_cast<float>(x - fit.x) / fit.scale, sy = static_cast<float>(y - fit.y) / fit.scale;
        int x0 = std::min(static_cast<int>(sx), desktop.width - 1),
            y0 = std::min(static_cast<int>(sy), desktop.height - 1);
        int x1 = std::min(x0 + 1, desktop.width - 1), y1 = std::min(y0 + 1, desktop.height - 1);
        uint32_t corners[] = {desktop.At(x0, y0), desktop.At(x1, y0), desktop.At(x0, y1), desktop.At(x1, y1)};
        fine = true;
        for (int c = 0; c < 3 && fine; ++c) {
          int low = 255, high = 0;
          for (uint32_t corner : corners) {
            low = std::min(low, Channel(corner, c));
            high = std::max(high, Channel(corner, c));
          }
          fine = Channel(got, c) >= low - c_margin && Channel(got, c) <= high + c_margin;
        }
      }
      if (!fine && !inside) ++wrong_bars;
      if (!fine && ++wrong <= 5) {
        std::fprintf(stderr, "viewer_probe: pixel (%d, %d) is %06x, %s\n", x, y, got,
                     inside ? "not the desktop's" : "on a bar, not black");
      }
    }
  }
  std::printf("viewer_probe: %dx%d desktop in a %dx%d view at (%d, %d) size %dx%d: %d pixels differ\n",
              desktop.width, desktop.height, view.width, view.height, fit.x, fit.y, fit.width, fit.height,
              wrong);
  // The compositor draws every client's pointer into the desktop, and the two clients may see a
  // pointer a frame apart: a few pixels of the picture may differ, the bars none.
  int allowed = fit.width * fit.height / 1000;
  return wrong_bars == 0 && wrong <= allowed ? 0 : 1;
}

Window FindWindow(Display* display, Window parent, const char* name) {
  char* found_name = nullptr;
  if (XFetchName(display, parent, &found_name) && found_name != nullptr) {
    bool match = std::strcmp(found_name, name) == 0;
    XFree(found_name);
    if (match) return parent;
  }
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = FindWindow(display, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

// Runs `act` on the window named `name` of the display named by DISPLAY.
template <typename Act>
int WithWindow(const char* name, Act act) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  Window window = FindWindow(display, DefaultRootWindow(display), name);
  if (window == 0) {
    std::fprintf(stderr, "viewer_probe: no window named \"%s\"\n", name);
    XCloseDisplay(display);
    return 1;
  }
  act(display, window);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

void Click(Display* display, Window window, int x, int y) {
  // Sent events reach the window as the server's own would, with the flag that says they were sent.
  auto event_at = [&](int type) {
    XEvent event{};
    XButtonEvent& common = event.xbutton;  // motion and button events share these fields
    common.type = type;
    common.send_event = True;
    common.display = display;
    common.window = window;
    common.root = DefaultRootWindow(display);
    common.x = common.x_root = x;
    common.y = common.y_root = y;
    common.same_screen = True;
    return event;
  };
  XEvent motion = event_at(MotionNotify);
  XSendEvent(display, window, True, PointerMotionMask, &motion);
  XEvent press = event_at(ButtonPress);
  press.xbutton.button = Button1;
  XSendEvent(display, window, True, ButtonPressMask, &press);
  XEvent release = event_at(ButtonRelease);
  release.xbutton.button = Button1;
  release.xbutton.state = Button1Mask;
  XSendEvent(display, window, True, ButtonReleaseMask, &release);
}

// Sends KEY with its modifiers ("ctrl+alt+o") to the window, pressed and released.
bool Key(Display* display, Window window, std::string keys) {
  unsigned state = 0;
  for (size_t plus; (plus = keys.find('+')) != std::string::npos; keys.erase(0, plus + 1)) {
    std::string modifier = keys.substr(0, plus);
    if (modifier == "ctrl") {
      state |= ControlMask;
    } else if (modifier == "alt") {
      state |= Mod1Mask;
    } else {
      return false;
    }
  }
  KeySym symbol = XStringToKeysym(keys.c_str());
  if (symbol == NoSymbol) return false;
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    XKeyEvent& key = event.xkey;
    key.type = type;
    key.send_event = True;
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.state = state;
    key.keycode = XKeysymToKeycode(display, symbol);
    key.same_screen = True;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  return true;
}

// The overlay's white text over the black bar of the view, read back against the font.
int PrintOverlay(const char* view_path) {
  Image view;
  if (!ReadXwd(view_path, view)) return 2;
  std::vector<uint32_t> text(view.rgb.size());
  for (size_t i = 0; i < text.size(); ++i) text[i] = view.rgb[i] == 0xFFFFFF ? 0xFFFFFFFFu : 0u;
  std::printf("%s\n",
              renderer::testing::ReadOverlayLine(text.data(), view.width, view.width, view.height).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "compare") == 0) {
    return Compare(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  }
  if (argc == 5 && std::strcmp(argv[1], "click") == 0) {
    return WithWindow(argv[2], [&](Display* display, Window window) {
      Click(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
    });
  }
  if (argc == 5 && std::strcmp(argv[1], "resize") == 0) {
    return WithWindow(argv[2], [&](Display* display, Window window) {
      XResizeWindow(display, window, static_cast<unsigned>(std::atoi(argv[3])),
                    static_cast<unsigned>(std::atoi(argv[4])));
    });
  }
  if (argc == 4 && std::strcmp(argv[1], "key") == 0) {
    bool known = true;
    int status =
        WithWindow(argv[2], [&](Display* display, Window window) { known = Key(display, window, argv[3]); });
    return known ? status : 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "overlay") == 0) return PrintOverlay(argv[2]);
  std::fprintf(stderr,
               "usage: viewer_probe compare DESKTOP.xwd VIEW.xwd [WIDTHxHEIGHT] | click WINDOW-NAME X Y\n"
               "                    | resize WINDOW-NAME WIDTH HEIGHT | key WINDOW-NAME [ctrl+][alt+]KEY\n"
               "                    | overlay VIEW.xwd\n");
  return 2;
}
