/*
 * Copies each posted frame into an XImage of the window's size, swapping colours or scaling where
 * needed, and has the X server draw it. Show makes the image anew when NextEvent has recorded
 * another window size; Repaint draws whatever image there is. The image lives in shared memory or
 * on the heap, and m_useShm tells FreeImage which, so the flag may change only while no image
 * exists. Each draw ends in an XSync, so the next Show can overwrite the pixels without the server
 * still reading them.
 */
#include "x11_window.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace viewer {
namespace {

// A buffer word holds the bytes R, G, B, A in memory; the window's pixels want red in bits 16-23.
// Written once for any word type, so that four pixels go at a time in a vector register.
template <typename Word>
inline Word SwapRedBlue(Word rgba) {
  // With R=0x11, G=0x22 and B=0x33 the word is 0xAA332211 for an alpha of 0xAA, and the result
  // 0x00112233: red and blue trade places, green stays and alpha is dropped.
  return ((rgba & 0xFFu) << 16) | (rgba & 0xFF00u) | ((rgba >> 16) & 0xFFu);
}

// A 2560 x 1600 window is four million pixels a frame.
void SwapRedBlueRow(const uint32_t* source, uint32_t* row, int count) {
  using FourPixels = uint32_t __attribute__((vector_size(16)));
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    FourPixels four;
    // memcpy rather than a cast pointer, since a row need not start on a 16-byte boundary.
    std::memcpy(&four, source + x, sizeof four);
    four = SwapRedBlue(four);
    std::memcpy(row + x, &four, sizeof four);
  }
  // The pixels left over: of 10, the vector loop does 0 to 7 and this one 8 and 9.
  for (; x < count; ++x) row[x] = SwapRedBlue(source[x]);
}

}  // namespace

X11Window::X11Window(int width, int height, const std::string& title)
    : m_display(XOpenDisplay(nullptr)), m_width(width), m_height(height) {
  if (m_display == nullptr) throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
  int screen = DefaultScreen(m_display);
  m_visual = DefaultVisual(m_display, screen);
  m_depth = DefaultDepth(m_display, screen);
  // Green has to be in the middle byte, with red in either the third byte or the lowest; the
  // copying in Show handles just these two layouts.
  if (m_visual->c_class != TrueColor || m_depth < 24 ||
      (m_visual->red_mask != 0xFF0000 && m_visual->red_mask != 0xFF) || m_visual->green_mask != 0xFF00) {
    XCloseDisplay(m_display);
    throw std::runtime_error("the X display needs a 24-bit true-colour visual");
  }
  m_redFirst = m_visual->red_mask == 0xFF;
  // The variable turns shared memory off by being set at all, even to an empty value.
  m_useShm = XShmQueryExtension(m_display) && std::getenv("KESTRY_VIEWER_NO_SHM") == nullptr;

  m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, BlackPixel(m_display, screen));
  XStoreName(m_display, m_window, title.c_str());
  XSelectInput(m_display, m_window,
               ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask);
  // Asks the window manager to send a message on closing, which NextEvent reports as Closed,
  // instead of cutting the program's connection.
  m_deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(m_display, m_window, &m_deleteWindow, 1);
  m_gc = XCreateGC(m_display, m_window, 0, nullptr);
  XMapWindow(m_display, m_window);
  XSync(m_display, False);
}

X11Window::~X11Window() {
  FreeImage();
  XFreeGC(m_display, m_gc);
  XDestroyWindow(m_display, m_window);
  XCloseDisplay(m_display);
}

bool X11Window::NextEvent(WindowEvent& event) {
  while (XPending(m_display) > 0) {
    XEvent x;
    XNextEvent(m_display, &x);
    switch (x.type) {
      case ConfigureNotify:
        // A ConfigureNotify also comes when the window only moves. The break leaves just the
        // switch, so the loop goes on to the next pending event.
        if (x.xconfigure.width == m_width && x.xconfigure.height == m_height) break;
        m_width = x.xconfigure.width;
        m_height = x.xconfigure.height;
        event = {WindowEvent::Kind::Resized};
        return true;
      case Expose:
        if (x.xexpose.count != 0) break;  // only the last of a series
        event = {WindowEvent::Kind::Exposed};
        return true;
      case MotionNotify:
        event = {WindowEvent::Kind::Motion, x.xmotion.x, x.xmotion.y};
        return true;
      case ButtonPress:
      case ButtonRelease:
        event = {WindowEvent::Kind::Button, x.xbutton.x, x.xbutton.y, x.xbutton.button};
        event.down = x.type == ButtonPress;
        return true;
      case KeyPress:
      case KeyRelease:
        event = {WindowEvent::Kind::Key};
        event.keycode = x.xkey.keycode;
        event.state = x.xkey.state;
        event.down = x.type == KeyPress;
        return true;
      case ClientMessage:
        if (static_cast<Atom>(x.xclient.data.l[0]) != m_deleteWindow) break;
        event = {WindowEvent::Kind::Closed};
        return true;
      default:
        break;
    }
  }
  return false;
}

void X11Window::Show(const ndk_standin::PostedFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || m_width <= 0 || m_height <= 0) return;
  // Compared with the image's own size, so several resizes between two frames cost one new image.
  if (m_image == nullptr || m_image->width != m_width || m_image->height != m_height) MakeImage();

  bool same_size = frame.width == m_width && frame.height == m_height;
  if (!same_size) {
    m_columnMap.resize(static_cast<size_t>(m_width));
    for (int x = 0; x < m_width; ++x)
      m_columnMap[x] = static_cast<int>(static_cast<int64_t>(x) * frame.width / m_width);
  }
  for (int y = 0; y < m_height; ++y) {
    int source_y = same_size ? y : static_cast<int>(static_cast<int64_t>(y) * frame.height / m_height);
    // The stride counts pixels, not bytes, and may exceed the width; the image's bytes_per_line
    // below counts bytes.
    const uint32_t* source = frame.pixels.data() + static_cast<size_t>(source_y) * frame.stride;
    auto* row = reinterpret_cast<uint32_t*>(m_image->data + static_cast<size_t>(y) * m_image->bytes_per_line);
    if (same_size && m_redFirst) {
      std::memcpy(row, source, static_cast<size_t>(m_width) * 4);
    } else if (same_size) {
      SwapRedBlueRow(source, row, m_width);
    } else {
      for (int x = 0; x < m_width; ++x) {
        uint32_t word = source[m_columnMap[x]];
        row[x] = m_redFirst ? word : SwapRedBlue(word);
      }
    }
  }
  Repaint();
}

void X11Window::Repaint() {
  if (m_image == nullptr) return;
  // The image's size, not the window's: after a resize the old picture is drawn at its old size
  // until Show makes a new image.
  unsigned width = static_cast<unsigned>(m_image->width);
  unsigned height = static_cast<unsigned>(m_image->height);
  if (m_useShm) {
    // False asks for no completion event; the XSync below does the waiting, since the server
    // handles requests in order.
    XShmPutImage(m_display, m_window, m_gc, m_image, 0, 0, 0, 0, width, height, False);
  } else {
    XPutImage(m_display, m_window, m_gc, m_image, 0, 0, 0, 0, width, height);
  }
  XSync(m_display, False);  // the image is ours again, and the picture is on the screen
}

void X11Window::MakeImage() {
  // Has to come first: it reads m_useShm to know how to free the old image, and MakeSharedImage
  // overwrites m_shm.
  FreeImage();
  if (m_useShm) {
    std::string why = MakeSharedImage();
    if (why.empty()) return;
    std::fprintf(stderr, "viewer: %s; pictures go to the X server over its connection instead\n",
                 why.c_str());
    m_useShm = false;  // for good: shared memory that failed once fails again
  }
  unsigned width = static_cast<unsigned>(m_width);
  unsigned height = static_cast<unsigned>(m_height);
  m_image = XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0, nullptr, width,
                         height, 32, 0);
  if (m_image == nullptr) throw std::bad_alloc();
  // From calloc because XDestroyImage releases the pixels with free.
  m_image->data = static_cast<char*>(std::calloc(static_cast<size_t>(m_image->bytes_per_line), height));
  if (m_image->data == nullptr) throw std::bad_alloc();
}

namespace {

// The X server answers a failed attach with an error event, which Xlib's own handler would end
// the program for. Only the window's thread speaks to the X server.
int g_attachError = Success;
int NoteAttachError(Display*, XErrorEvent* error) {
  g_attachError = error->error_code;
  return 0;
}

}  // namespace

std::string X11Window::MakeSharedImage() {
  unsigned width = static_cast<unsigned>(m_width);
  unsigned height = static_cast<unsigned>(m_height);
  XImage* image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr,
                                  &m_shm, width, height);
  if (image == nullptr) return "the X server made no shared-memory image";
  // Sized by the image's bytes_per_line, which Xlib may pad beyond the width. Only this user may
  // open the segment.
  m_shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (m_shm.shmid < 0) {
    std::string why = std::string("no System V shared memory (shmget: ") + std::strerror(errno) + ")";
    XDestroyImage(image);
    return why;
  }
  void* address = shmat(m_shm.shmid, nullptr, 0);
  // shmat reports failure as -1, not as null.
  if (address == reinterpret_cast<void*>(-1)) {
    std::string why = std::string("no System V shared memory (shmat: ") + std::strerror(errno) + ")";
    shmctl(m_shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return why;
  }
  m_shm.shmaddr = image->data = static_cast<char*>(address);
  m_shm.readOnly = True;
  // Lets errors of earlier requests reach the usual handler, so that they are not taken for a
  // failed attach.
  XSync(m_display, False);
  g_attachError = Success;
  XErrorHandler previous = XSetErrorHandler(NoteAttachError);
  XShmAttach(m_display, &m_shm);
  // XShmAttach only queues a request; waiting here makes any error arrive while NoteAttachError is
  // still installed.
  XSync(m_display, False);
  XSetErrorHandler(previous);
  // Done after the server has had its chance to attach, and on the failing path too, so the
  // segment outlives neither outcome.
  shmctl(m_shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach, even after a crash
  if (g_attachError != Success) {
    shmdt(address);
    image->data = nullptr;
    XDestroyImage(image);
    return "the X server cannot attach this program's shared memory (another IPC namespace?)";
  }
  m_image = image;
  return "";
}

void X11Window::FreeImage() {
  if (m_image == nullptr) return;
  if (m_useShm) {  // an image of shared memory, attached on both sides
    // The server lets go first, and the sync makes sure it has done so before the memory is
    // unmapped here. The pointer is then cleared so that the image does not keep an address that
    // is gone.
    XShmDetach(m_display, &m_shm);
    XSync(m_display, False);
    shmdt(m_shm.shmaddr);
    m_image->data = nullptr;
  }
  XDestroyImage(m_image);  // frees the data of a plain image
  m_image = nullptr;
}

}  // namespace viewer
