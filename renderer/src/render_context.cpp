#include "render_context.h"

#include <android/bitmap.h>
#include <android/log.h>

#include "aspect_fit.h"
#include "frame_fill.h"
#include "frame_guards.h"
#include "frame_size.h"

namespace renderer {
namespace {

constexpr const char* c_tag = "NativeRenderer";

}  // namespace

RenderContext::RenderContext(ANativeWindow* window, MonotonicClock clock)
    : window(window), lastFpsTime(clock()), m_clock(clock) {}

RenderContext::~RenderContext() {
  if (window != nullptr) ANativeWindow_release(window);
}

void RenderContext::renderBitmap(JNIEnv* env, jobject bitmap) {
  if (bitmap == nullptr || window == nullptr) return;
  AndroidBitmapInfo info{};
  if (AndroidBitmap_getInfo(env, bitmap, &info) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to get bitmap info");
    return;
  }
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Unsupported bitmap format: %d", info.format);
    return;
  }
  // Rows closer together than the width would have the scaler read past the bitmap's pixels.
  if (info.stride / 4 < info.width) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag,
                        "renderBitmap: stride %u is less than 4 bytes for each of %u pixels", info.stride,
                        info.width);
    return;
  }
  {
    LockedBitmapPixels source(env, bitmap);
    if (source.pixels() == nullptr) {
      __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to lock bitmap pixels");
      return;
    }
    // The result is deliberately ignored: a refused size leaves the window's previous one.
    ANativeWindow_setBuffersGeometry(window, width, height, WINDOW_FORMAT_RGBA_8888);
    // Sizes beyond int are not a picture we can fit; AspectFit treats them as empty.
    if (!drawFrame(source.pixels(), static_cast<int>(info.width), static_cast<int>(info.height),
                   info.stride / 4)) {
      return;
    }
  }  // the buffer is posted before the bitmap is unlocked
  countFrame();
}

void RenderContext::renderByteData(JNIEnv* env, jbyteArray data, int width, int height) {
  if (data == nullptr || window == nullptr) return;
  __android_log_print(ANDROID_LOG_ERROR, c_tag, "renderByteData start width: %d , height: %d", width, height);
  jsize length = env->GetArrayLength(data);
  if (!IsRgbaFrameSize(length, width, height)) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Invalid byte array size: %d : %d : %d", length, width,
                        height);
    return;
  }
  {
    // The bytes are scaled as they are: interpolating each byte lane on its own gives the window
    // exactly the bytes of the array, in the array's order, with no packed copy of the frame.
    ReadOnlyByteArray source(env, data);
    if (length > 0 && source.bytes() == nullptr) {  // the VM could not pin or copy the array
      __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to get byte array elements");
      return;
    }
    ANativeWindow_setBuffersGeometry(window, width, height, WINDOW_FORMAT_RGBA_8888);
    if (!drawFrame(source.bytes(), width, height, static_cast<size_t>(width))) return;
  }
  countFrame();
  __android_log_print(ANDROID_LOG_ERROR, c_tag, "renderByteData end");
}

bool RenderContext::drawFrame(const uint8_t* source, int source_width, int source_height,
                              size_t source_pitch) {
  LockedWindowBuffer buffer(window);
  if (!buffer.locked()) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to lock window");
    return false;
  }
  // An empty frame or buffer gives an empty rectangle: nothing to scale, the buffer is only cleared.
  FitRect rect = AspectFit(source_width, source_height, buffer.width(), buffer.height());
  ClearOutside(buffer.pixels(), buffer.height(), buffer.stride(), rect);
  if (rect.width > 0 && rect.height > 0) {
    ScaleInto(source, source_width, source_height, source_pitch, buffer.pixels(), buffer.stride(), rect);
  }
  if (perfOverlayEnabled)
    drawPerfOverlay(buffer.pixels(), static_cast<int>(buffer.stride()), buffer.height());
  return true;
}

void RenderContext::countFrame() {
  int64_t now = m_clock();
  bool first = frameCount == 0;
  ++frameCount;
  if (!first && frameCount % 30 != 0) return;
  int64_t elapsed = now - lastFpsTime;
  // Whole milliseconds for 30 frames; below one millisecond the rate is taken as the display's 60.
  currentFps = elapsed < 1000000 ? 60.0 : 30000.0 / static_cast<double>(elapsed / 1000000);
  lastFpsTime = now;
}

}  // namespace renderer
