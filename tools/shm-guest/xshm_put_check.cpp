// An X client that puts an image through MIT-SHM and reads the pixels back without it: exits 0
// only when the X server attached the client's segment, drew from it, and every pixel arrived.
// Usage: xshm_put_check [WIDTH HEIGHT]   (the display from DISPLAY)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_xError = 0;  // the last error code the server sent, 0 when none

int RecordError(Display*, XErrorEvent* event) {
  g_xError = event->error_code;
  return 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "xshm_put_check: %s\n", what);
  return 1;
}

// A pattern in which every pixel differs from its neighbours and from a cleared drawable.
unsigned long Pattern(int x, int y) {
  return (static_cast<unsigned long>(x * 7 + y * 131) & 0xffffff) | 0x010101;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 320;
  const int height = argc > 2 ? std::atoi(argv[2]) : 200;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return Fail("cannot open the display");
  if (!XShmQueryExtension(display)) return Fail("the server has no MIT-SHM");
  XSetErrorHandler(RecordError);

  const int screen = DefaultScreen(display);
  const int depth = DefaultDepth(display, screen);
  if (depth != 24) return Fail("needs a 24-bit screen");
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, nullptr, &segment,
                                  width, height);
  if (!image) return Fail("XShmCreateImage failed");
  segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (segment.shmid < 0) return Fail("shmget failed");
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) return Fail("shmat failed");
  segment.readOnly = False;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) XPutPixel(image, x, y, Pattern(x, y));
  }

  XShmAttach(display, &segment);
  XSync(display, False);
  // Once the server holds its own attachment, the id may go: the segment lives while attached.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (g_xError) return Fail("the server could not attach the segment");

  const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), width, height, depth);
  const GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XShmPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height, False);
  XSync(display, False);
  if (g_xError) return Fail("XShmPutImage failed");

  XImage* back = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!back) return Fail("XGetImage failed");
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) wrong += (XGetPixel(back, x, y) & 0xffffff) != Pattern(x, y);
  }
  std::printf("xshm_put_check: %dx%d pixels put through shared memory, %d wrong\n", width, height, wrong);

  XDestroyImage(back);
  XShmDetach(display, &segment);
  XSync(display, False);
  XDestroyImage(image);  // frees the XImage only: data is the segment's
  shmdt(segment.shmaddr);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XCloseDisplay(display);
  return wrong == 0 ? 0 : 1;
}
