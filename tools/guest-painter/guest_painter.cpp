// guest-painter echo | animate: a window over the whole guest screen, for the viewer's measuring
// mode, which starts it through the guest's shell-command service.
//
// echo: the window shows the start colour, and on every click or key press repaints a square at
// its centre with the next colour at once (painter_colours.h), before it reads the next event: a
// change of the size a person's key or click mostly makes, such as a typed word or a button. For each it
// prints, on standard output, "input RECEIVED PAINTED": the wall-clock times in nanoseconds at
// which the event was read and at which the X server had the new picture. The guest runs on the
// viewer's machine's kernel, so the viewer compares these times with its own clock.
//
// animate: a pattern of coloured bands moves over the whole window, every pixel of it changing
// from one frame to the next, at 60 frames a second, for as long as it runs.
//
// It runs until it is killed or its display goes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "painter_colours.h"

namespace {

long long WallNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned long Pixel(guest_painter::Rgb colour) {
  return (static_cast<unsigned long>(colour.r) << 16) | (static_cast<unsigned long>(colour.g) << 8) |
         colour.b;
}

// The window's size, which the window manager sets.
struct Size {
  int width = 0;
  int height = 0;
};

// A window that the window manager shows full-screen, above the panel: it is asked once the
// window is mapped, as a mapped window's state changes. The screen's size at the connection may
// be older than the desktop's, so the window takes whatever size it is given (TakeSize).
Window OpenFullScreen(Display* display) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Window window = XCreateSimpleWindow(
      display, root, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
      static_cast<unsigned>(DisplayHeight(display, screen)), 0, 0, Pixel(guest_painter::c_startColour));
  XStoreName(display, window, "guest-painter");
  XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XMapRaised(display, window);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != MapNotify);
  XEvent ask{};
  ask.xclient.type = ClientMessage;
  ask.xclient.window = window;
  ask.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  ask.xclient.format = 32;
  ask.xclient.data.l[0] = 1;  // add
  ask.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  ask.xclient.data.l[3] = 1;  // from a normal program
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
  XFlush(display);
  return window;
}

// Notes a new size of the window; true when it changed.
bool TakeSize(const XEvent& event, Size& size) {
  if (event.type != ConfigureNotify) return false;
  if (event.xconfigure.width == size.width && event.xconfigure.height == size.height) return false;
  size = {event.xconfigure.width, event.xconfigure.height};
  return true;
}

void Fill(Display* display, Window window, GC gc, guest_painter::Rgb colour, int x, int y, int width,
          int height) {
  XSetForeground(display, gc, Pixel(colour));
  XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// The square's side, in pixels.
constexpr int c_squareSide = 128;

int Echo(Display* display, Window window, GC gc, Size size) {
  int events = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    const long long received = WallNanoseconds();
    const bool input = event.type == ButtonPress || event.type == KeyPress;
    if (input) {
      ++events;
    } else if (event.type == Expose || TakeSize(event, size)) {
      Fill(display, window, gc, guest_painter::c_startColour, 0, 0, size.width, size.height);
      if (events == 0) continue;
    } else {
      continue;
    }
    Fill(display, window, gc, guest_painter::ColourAfterEvent(events), (size.width - c_squareSide) / 2,
         (size.height - c_squareSide) / 2, c_squareSide, c_squareSide);
    XSync(display, False);  // the X server has it: all that is left is the compositor's
    if (input) std::printf("input %lld %lld\n", received, WallNanoseconds());
  }
}

// Bands of changing colour, twice as wide as the screen, of which each frame shows another part.
XImage* BandedPattern(Display* display, int width, int height) {
  const int screen = DefaultScreen(display);
  const int pattern_width = 2 * width;
  auto* pixels = static_cast<uint32_t*>(
      std::malloc(sizeof(uint32_t) * static_cast<size_t>(pattern_width) * static_cast<size_t>(height)));
  if (pixels == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < pattern_width; ++x) {
      const unsigned band = static_cast<unsigned>(x + y / 2);
      pixels[static_cast<size_t>(y) * static_cast<size_t>(pattern_width) + static_cast<size_t>(x)] =
          ((band * 3) & 0xff) << 16 | ((band * 5 + static_cast<unsigned>(y)) & 0xff) << 8 |
          ((band * 7) & 0xff);
    }
  }
  return XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                      reinterpret_cast<char*>(pixels), static_cast<unsigned>(pattern_width),
                      static_cast<unsigned>(height), 32, 0);
}

int Animate(Display* display, Window window, GC gc, Size size) {
  XImage* pattern = nullptr;
  constexpr long c_frameNs = 1000000000L / 60;
  constexpr int c_stepPixels = 12;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int offset = 0;; offset = (offset + c_stepPixels) % size.width) {
    bool resized = pattern == nullptr;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);  // exposures: the next frame covers everything anyway
      resized = TakeSize(event, size) || resized;
    }
    if (resized) {
      if (pattern != nullptr) XDestroyImage(pattern);
      pattern = BandedPattern(display, size.width, size.height);
      if (pattern == nullptr) {
        std::fprintf(stderr, "guest-painter: no memory for the pattern\n");
        return 1;
      }
      offset %= size.width;
    }
    XPutImage(display, window, gc, pattern, offset, 0, 0, 0, static_cast<unsigned>(size.width),
              static_cast<unsigned>(size.height));
    XSync(display, False);
    next.tv_nsec += c_frameNs;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool echo = argc == 2 && std::strcmp(argv[1], "echo") == 0;
  const bool animate = argc == 2 && std::strcmp(argv[1], "animate") == 0;
  if (!echo && !animate) {
    std::fprintf(stderr, "usage: guest-painter echo | animate\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "guest-painter: cannot open the display %s\n", XDisplayName(nullptr));
    return 1;
  }
  Window window = OpenFullScreen(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  const Size size{attributes.width, attributes.height};
  GC gc = XCreateGC(display, window, 0, nullptr);
  return echo ? Echo(display, window, gc, size) : Animate(display, window, gc, size);
}
