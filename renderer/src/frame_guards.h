#pragma once

// Scoped holders for what a frame borrows, so that every way out of a frame (a failure, or an
// exception unwinding towards the JNI boundary) gives it back in the right order.

#include <android/bitmap.h>
#include <android/native_window.h>
#include <jni.h>

#include <cstdint>

namespace renderer {

// The window's next buffer, locked for drawing; posted when the holder goes away.
class LockedWindowBuffer {
 public:
  explicit LockedWindowBuffer(ANativeWindow* window) : m_window(window) {
    if (ANativeWindow_lock(window, &m_buffer, nullptr) < 0) m_window = nullptr;
  }
  ~LockedWindowBuffer() {
    if (m_window != nullptr) ANativeWindow_unlockAndPost(m_window);
  }
  LockedWindowBuffer(const LockedWindowBuffer&) = delete;
  LockedWindowBuffer& operator=(const LockedWindowBuffer&) = delete;

  bool locked() const { return m_window != nullptr; }
  uint32_t* pixels() const { return static_cast<uint32_t*>(m_buffer.bits); }
  int width() const { return m_buffer.width; }
  int height() const { return m_buffer.height; }
  size_t stride() const { return static_cast<size_t>(m_buffer.stride); }

 private:
  ANativeWindow* m_window;
  ANativeWindow_Buffer m_buffer{};
};

// A bitmap's pixels, locked in place; unlocked when the holder goes away.
class LockedBitmapPixels {
 public:
  LockedBitmapPixels(JNIEnv* env, jobject bitmap) : m_env(env), m_bitmap(bitmap) {
    void* pixels = nullptr;
    if (AndroidBitmap_lockPixels(env, bitmap, &pixels) < 0) return;
    m_pixels = static_cast<const uint8_t*>(pixels);
  }
  ~LockedBitmapPixels() {
    if (m_pixels != nullptr) AndroidBitmap_unlockPixels(m_env, m_bitmap);
  }
  LockedBitmapPixels(const LockedBitmapPixels&) = delete;
  LockedBitmapPixels& operator=(const LockedBitmapPixels&) = delete;

  const uint8_t* pixels() const { return m_pixels; }

 private:
  JNIEnv* m_env;
  jobject m_bitmap;
  const uint8_t* m_pixels = nullptr;
};

// The elements of a Java byte array, only read: released in abort mode, so a copy the VM may
// have made is freed without being written back.
class ReadOnlyByteArray {
 public:
  ReadOnlyByteArray(JNIEnv* env, jbyteArray array)
      : m_env(env), m_array(array), m_bytes(env->GetByteArrayElements(array, nullptr)) {}
  ~ReadOnlyByteArray() {
    if (m_bytes != nullptr) m_env->ReleaseByteArrayElements(m_array, m_bytes, JNI_ABORT);
  }
  ReadOnlyByteArray(const ReadOnlyByteArray&) = delete;
  ReadOnlyByteArray& operator=(const ReadOnlyByteArray&) = delete;

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(m_bytes); }

 private:
  JNIEnv* m_env;
  jbyteArray m_array;
  jbyte* m_bytes;
};

}  // namespace renderer
