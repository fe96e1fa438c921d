// Native windows in memory. Every window sits in one registry under an id, so that a Java Surface
// of the stand-in can name it and tests can find its posted frames; it leaves the registry when
// its last reference is released.

#include <android/native_window.h>
#include <android/native_window_jni.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "ndk_standin/window.h"

struct ANativeWindow {
  int64_t id = 0;
  int references = 1;  // guarded by the registry's mutex
  int32_t ownWidth = 0;
  int32_t ownHeight = 0;
  int32_t rowPadding = 0;

  // Everything below is guarded by `mutex`.
  mutable std::mutex mutex;
  int32_t requestedWidth = 0;  // 0 x 0: the window's own size
  int32_t requestedHeight = 0;
  int32_t requestedFormat = 0;  // 0: the window's own format
  bool failNextLock = false;
  bool locked = false;
  ndk_standin::PostedFrame buffer;               // the locked buffer, not yet posted
  std::vector<ndk_standin::PostedFrame> posted;  // kept only while there is no sink
  ndk_standin::PostSink sink;
};

namespace {

std::mutex g_registry_mutex;
std::map<int64_t, ANativeWindow*> g_windows;  // guarded by g_registry_mutex
int64_t g_next_id = 1;                        // guarded by g_registry_mutex

ANativeWindow* Acquire(int64_t id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto found = g_windows.find(id);
  if (found == g_windows.end()) return nullptr;
  ++found->second->references;
  return found->second;
}

// The long field mNativeObject of a stand-in Surface; 0 when the object has none.
int64_t SurfaceId(JNIEnv* env, jobject surface) {
  jclass type = env->GetObjectClass(surface);
  jfieldID field = env->GetFieldID(type, "mNativeObject", "J");
  env->DeleteLocalRef(type);
  if (field == nullptr) {
    env->ExceptionClear();  // NoSuchFieldError: not a Surface of ours
    return 0;
  }
  return env->GetLongField(surface, field);
}

}  // namespace

namespace ndk_standin {

ANativeWindow* CreateWindow(int32_t width, int32_t height, int32_t row_padding) {
  auto* window = new ANativeWindow;
  window->ownWidth = width;
  window->ownHeight = height;
  window->rowPadding = row_padding;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  window->id = g_next_id++;
  g_windows[window->id] = window;
  return window;
}

int64_t WindowId(const ANativeWindow* window) { return window->id; }

std::vector<PostedFrame> PostedFrames(const ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(window->mutex);
  return window->posted;
}

int ReferenceCount(const ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return window->references;
}

void SetPostSink(ANativeWindow* window, PostSink sink) {
  std::lock_guard<std::mutex> lock(window->mutex);
  window->sink = std::move(sink);
}

void FailNextLock(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(window->mutex);
  window->failNextLock = true;
}

}  // namespace ndk_standin

extern "C" {

ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (env == nullptr || surface == nullptr) return nullptr;
  return Acquire(SurfaceId(env, surface));
}

void ANativeWindow_release(ANativeWindow* window) {
  if (window == nullptr) return;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (--window->references > 0) return;
  g_windows.erase(window->id);
  delete window;
}

int32_t ANativeWindow_setBuffersGeometry(ANativeWindow* window, int32_t width, int32_t height,
                                         int32_t format) {
  if (window == nullptr || width < 0 || height < 0 || format < 0) return -EINVAL;
  if ((width == 0) != (height == 0)) return -EINVAL;
  std::lock_guard<std::mutex> lock(window->mutex);
  window->requestedWidth = width;
  window->requestedHeight = height;
  window->requestedFormat = format;
  return 0;
}

int32_t ANativeWindow_lock(ANativeWindow* window, ANativeWindow_Buffer* outBuffer, ARect* inOutDirtyBounds) {
  if (window == nullptr || outBuffer == nullptr) return -EINVAL;
  std::lock_guard<std::mutex> lock(window->mutex);
  if (window->locked) return -EINVAL;
  if (std::exchange(window->failNextLock, false)) return -ENOMEM;

  ndk_standin::PostedFrame& buffer = window->buffer;
  bool own_size = window->requestedWidth == 0;
  buffer.width = own_size ? window->ownWidth : window->requestedWidth;
  buffer.height = own_size ? window->ownHeight : window->requestedHeight;
  buffer.stride = buffer.width + window->rowPadding;
  buffer.format = window->requestedFormat == 0 ? WINDOW_FORMAT_RGBA_8888 : window->requestedFormat;
  size_t words = static_cast<size_t>(buffer.stride) * buffer.height;
  // Storage that a sink handed back already holds an older frame of this size, just what a real
  // buffer holds; anything else starts out stale.
  if (!window->sink || buffer.pixels.size() != words) buffer.pixels.assign(words, ndk_standin::kStaleWord);
  window->locked = true;

  *outBuffer = ANativeWindow_Buffer{buffer.width,  buffer.height,        buffer.stride,
                                    buffer.format, buffer.pixels.data(), 0};
  if (inOutDirtyBounds != nullptr) *inOutDirtyBounds = ARect{0, 0, buffer.width, buffer.height};
  return 0;
}

int32_t ANativeWindow_unlockAndPost(ANativeWindow* window) {
  if (window == nullptr) return -EINVAL;
  std::lock_guard<std::mutex> lock(window->mutex);
  if (!window->locked) return -EINVAL;
  window->locked = false;
  if (window->sink) {
    window->sink(window->buffer);  // the buffer keeps whatever storage the sink left in it
    return 0;
  }
  window->posted.push_back(std::move(window->buffer));
  window->buffer = {};
  return 0;
}

}  // extern "C"
