#pragma once

// The viewer's window on the Linux desktop: a plain Xlib window that shows the buffers the
// renderer posts to the stand-in native window, as the device's compositor shows a window's
// buffers, and reports what the person does in it.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ndk_standin/window.h"

namespace viewer {

struct WindowEvent {
  enum class Kind { Resized, Exposed, Motion, Button, Key, Closed } kind;
  int x = 0;  // pointer position in the window (Motion, Button)
  int y = 0;
  unsigned button = 0;   // X button number (Button)
  unsigned keycode = 0;  // X key code (Key)
  unsigned state = 0;    // modifier mask (Key)
  bool down = false;     // Button, Key
};

class X11Window {
 public:
  // Opens the display named by DISPLAY and maps a window of this size.
  X11Window(int width, int height, const std::string& title);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  int ConnectionFd() const { return ConnectionNumber(m_display); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  Display* display() const { return m_display; }

  // Whether events wait in Xlib's queue, already read from the connection.
  bool HasQueuedEvents() const { return XEventsQueued(m_display, QueuedAlready) > 0; }
  // Takes the next event that has arrived, without waiting. False when there is none.
  bool NextEvent(WindowEvent& event);

  // Shows a posted buffer of RGBA_8888 words over the whole window: pixel for pixel when the sizes
  // agree, stretched otherwise. Returns once the X server has taken the picture.
  void Show(const ndk_standin::PostedFrame& frame);
  // Shows the last picture again (after an expose).
  void Repaint();

 private:
  // The window's image: of System V memory shared with the X server when it can be, or else plain
  // (XPutImage sends its pixels over the connection).
  void MakeImage();
  // Empty when the shared image was made and attached; else why not, with nothing left over.
  std::string MakeSharedImage();
  void FreeImage();

  Display* m_display;
  Window m_window = 0;
  GC m_gc = nullptr;
  Atom m_deleteWindow = 0;
  Visual* m_visual = nullptr;
  int m_depth = 0;
  bool m_redFirst = false;  // the visual's red is the low byte, as in the buffers
  int m_width;
  int m_height;
  bool m_useShm = false;  // and when an image exists, it is attached shared memory
  XShmSegmentInfo m_shm{};
  XImage* m_image = nullptr;  // m_width x m_height, or null before the first picture
  std::vector<int> m_columnMap;
};

}  // namespace viewer
