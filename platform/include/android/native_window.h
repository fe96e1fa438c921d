#pragma once

#include <android/rect.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pixel formats a window buffer can be requested in (their hardware-buffer values).
enum ANativeWindow_LegacyFormat {
  WINDOW_FORMAT_RGBA_8888 = 1,
  WINDOW_FORMAT_RGBX_8888 = 2,
  WINDOW_FORMAT_RGB_565 = 4,
};

typedef struct ANativeWindow ANativeWindow;

// One locked buffer of a window.
typedef struct ANativeWindow_Buffer {
  int32_t width;   // visible pixels horizontally
  int32_t height;  // visible pixels vertically
  int32_t stride;  // pixels (not bytes) per row in memory, >= width
  int32_t format;
  void* bits;
  uint32_t reserved;  // do not touch
} ANativeWindow_Buffer;

void ANativeWindow_release(ANativeWindow* window);

// 0 x 0 restores the window's own size and format 0 its own format; width and height must be both
// zero or both positive. Returns 0, or a negative error code.
int32_t ANativeWindow_setBuffersGeometry(ANativeWindow* window, int32_t width, int32_t height,
                                         int32_t format);

// Locks the window's next buffer for drawing. Returns 0, or a negative error code.
int32_t ANativeWindow_lock(ANativeWindow* window, ANativeWindow_Buffer* outBuffer, ARect* inOutDirtyBounds);

// Unlocks the buffer locked last and hands it to the display.
int32_t ANativeWindow_unlockAndPost(ANativeWindow* window);

#ifdef __cplusplus
}
#endif
