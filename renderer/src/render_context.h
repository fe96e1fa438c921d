#pragma once

// The state of one launcher window and the drawing of its frames.
//
// A context is created for a Surface, receives any number of frames (Android bitmaps or raw RGBA
// byte arrays), each scaled to fit the window, centred over transparent black, optionally with a
// one-line frame-rate overlay, and posted. The app holds the context's address as its handle and
// never overlaps calls for one context; the library has no threads and no locks.

#include <android/native_window.h>
#include <jni.h>

#include <cstdint>

#include "monotonic_clock.h"

namespace renderer {

class RenderContext {
 public:
  // Takes over the one reference to `window` (which may be null: such a context draws nothing).
  explicit RenderContext(ANativeWindow* window, MonotonicClock clock = MonotonicNanos);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Draws one bitmap frame into a buffer of the configured size (the window's own when 0 x 0).
  void renderBitmap(JNIEnv* env, jobject bitmap);
  // Draws one frame of width x height RGBA pixels into a buffer of the frame's own size.
  void renderByteData(JNIEnv* env, jbyteArray data, int width, int height);

  // The overlay line, drawn into `height` rows of pixels that lie `width` words apart.
  void drawPerfOverlay(unsigned int* pixels, int width, int height);
  // One glyph with its top-left corner at (x, y), clipped at `width` and `height`.
  void drawChar(unsigned int* pixels, int width, int height, char c, int x, int y);
  // The 16 rows of the glyph of `c`; the blank glyph for codes outside 32..126.
  static const unsigned char* getCharBitmap(char c);

  // The state the app's calls and the frames change, in this order.
  ANativeWindow* window;
  int32_t width = 0;  // buffer size requested for bitmap frames; 0 x 0: the window's own
  int32_t height = 0;
  bool perfOverlayEnabled = false;
  int64_t lastFpsTime;  // monotonic ns: creation, then the last frame-rate update
  int64_t frameCount = 0;
  double currentFps = 0.0;

 private:
  // Locks the window's next buffer, draws the source image fitted into it (rows `source_pitch`
  // pixels apart) with the overlay, and posts it. False, logged, when no buffer could be locked.
  bool drawFrame(const uint8_t* source, int source_width, int source_height, size_t source_pitch);
  // Counts a posted frame and renews the frame rate on the first frame and every 30th.
  void countFrame();

  MonotonicClock m_clock;
};

}  // namespace renderer
