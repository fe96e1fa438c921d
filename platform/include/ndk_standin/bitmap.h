#pragma once

// Test side of the stand-in bitmaps. The bitmap calls accept two kinds of object: a Java
// android.graphics.Bitmap of the stand-in (read through JNI from its fields and direct pixel
// buffer), and a Bitmap made here in C++, whose handle() is recognised by its address and needs no
// JVM at all.

#include <jni.h>

#include <cstdint>
#include <vector>

namespace ndk_standin {

class Bitmap {
 public:
  // stride_bytes 0 means width * 4.
  Bitmap(uint32_t width, uint32_t height, int32_t format, uint32_t stride_bytes = 0);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  jobject handle() { return reinterpret_cast<jobject>(this); }
  uint8_t* pixels() { return m_pixels.data(); }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t stride() const { return m_stride; }
  int32_t format() const { return m_format; }

  // Net lock count: 0 once every lock was undone.
  int locks() const { return m_locks; }
  void set_fail_lock(bool fail) { m_failLock = fail; }
  void set_fail_info(bool fail) { m_failInfo = fail; }

 private:
  friend struct BitmapAccess;
  uint32_t m_width;
  uint32_t m_height;
  uint32_t m_stride;
  int32_t m_format;
  std::vector<uint8_t> m_pixels;
  int m_locks = 0;
  bool m_failLock = false;
  bool m_failInfo = false;
};

}  // namespace ndk_standin
