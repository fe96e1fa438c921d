// Bitmaps of two kinds behind one interface: C++ ndk_standin::Bitmap objects, recognised by their
// address in a registry (a real jobject never equals one of them, and is never dereferenced here),
// and Java android.graphics.Bitmap objects of the stand-in, read through JNI.

#include "ndk_standin/bitmap.h"

#include <android/bitmap.h>

#include <mutex>
#include <set>

namespace ndk_standin {
namespace {

std::mutex g_registry_mutex;
std::set<const void*> g_bitmaps;  // guarded by g_registry_mutex

}  // namespace

// Reaches the private state of the C++ bitmaps for the NDK calls below.
struct BitmapAccess {
  static Bitmap* Find(jobject object) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_bitmaps.count(object) ? reinterpret_cast<Bitmap*>(object) : nullptr;
  }

  static int GetInfo(Bitmap& bitmap, AndroidBitmapInfo* info) {
    if (bitmap.m_failInfo) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    *info = AndroidBitmapInfo{bitmap.m_width, bitmap.m_height, bitmap.m_stride, bitmap.m_format, 0};
    return ANDROID_BITMAP_RESULT_SUCCESS;
  }

  static int Lock(Bitmap& bitmap, void** pixels) {
    if (bitmap.m_failLock) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    ++bitmap.m_locks;
    *pixels = bitmap.m_pixels.data();
    return ANDROID_BITMAP_RESULT_SUCCESS;
  }

  static int Unlock(Bitmap& bitmap) {
    if (bitmap.m_locks == 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    --bitmap.m_locks;
    return ANDROID_BITMAP_RESULT_SUCCESS;
  }
};

Bitmap::Bitmap(uint32_t width, uint32_t height, int32_t format, uint32_t stride_bytes)
    : m_width(width),
      m_height(height),
      m_stride(stride_bytes != 0 ? stride_bytes : width * 4),
      m_format(format),
      m_pixels(static_cast<size_t>(m_stride) * height) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_bitmaps.insert(this);
}

Bitmap::~Bitmap() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_bitmaps.erase(this);
}

}  // namespace ndk_standin

namespace {

// The fields of a stand-in Java Bitmap; a missing one leaves NoSuchFieldError pending.
struct JavaBitmapFields {
  jfieldID width, height, stride, format, pixels, lockCount;

  bool Load(JNIEnv* env, jobject bitmap) {
    jclass type = env->GetObjectClass(bitmap);
    width = env->GetFieldID(type, "mWidth", "I");
    height = width ? env->GetFieldID(type, "mHeight", "I") : nullptr;
    stride = height ? env->GetFieldID(type, "mStride", "I") : nullptr;
    format = stride ? env->GetFieldID(type, "mFormat", "I") : nullptr;
    pixels = format ? env->GetFieldID(type, "mPixels", "Ljava/nio/ByteBuffer;") : nullptr;
    lockCount = pixels ? env->GetFieldID(type, "mLockCount", "I") : nullptr;
    env->DeleteLocalRef(type);
    return lockCount != nullptr;
  }
};

int JavaGetInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  JavaBitmapFields f{};
  if (!f.Load(env, bitmap)) {
    env->ExceptionClear();
    return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  }
  *info = AndroidBitmapInfo{static_cast<uint32_t>(env->GetIntField(bitmap, f.width)),
                            static_cast<uint32_t>(env->GetIntField(bitmap, f.height)),
                            static_cast<uint32_t>(env->GetIntField(bitmap, f.stride)),
                            env->GetIntField(bitmap, f.format), 0};
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

// Adds `delta` to the Java bitmap's lock count, refusing to go below zero; on a lock also gives
// the address of its direct pixel buffer.
int JavaChangeLock(JNIEnv* env, jobject bitmap, int delta, void** pixels) {
  JavaBitmapFields f{};
  if (!f.Load(env, bitmap)) {
    env->ExceptionClear();
    return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  }
  jint count = env->GetIntField(bitmap, f.lockCount);
  if (count + delta < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (pixels != nullptr) {
    jobject buffer = env->GetObjectField(bitmap, f.pixels);
    *pixels = buffer ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (buffer) env->DeleteLocalRef(buffer);
    if (*pixels == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  }
  env->SetIntField(bitmap, f.lockCount, count + delta);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // namespace

extern "C" {

int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info) {
  if (jbitmap == nullptr || info == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (auto* bitmap = ndk_standin::BitmapAccess::Find(jbitmap))
    return ndk_standin::BitmapAccess::GetInfo(*bitmap, info);
  if (env == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  return JavaGetInfo(env, jbitmap, info);
}

int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap, void** addrPtr) {
  if (jbitmap == nullptr || addrPtr == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (auto* bitmap = ndk_standin::BitmapAccess::Find(jbitmap))
    return ndk_standin::BitmapAccess::Lock(*bitmap, addrPtr);
  if (env == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  return JavaChangeLock(env, jbitmap, +1, addrPtr);
}

int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap) {
  if (jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (auto* bitmap = ndk_standin::BitmapAccess::Find(jbitmap))
    return ndk_standin::BitmapAccess::Unlock(*bitmap);
  if (env == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  return JavaChangeLock(env, jbitmap, -1, nullptr);
}

}  // extern "C"
