#pragma once

// The launcher's side of librenderer.so, played inside a real JVM: the app's Java class
// com.velmira.quillview.utils.NativeRenderer loads the library, and every frame, resize and
// overlay switch goes through its native methods, with a Surface naming our window. Frames are
// handed over in either of the two forms the library takes: a byte array of RGBA pixels, or a
// Bitmap whose size the window's buffers take from nativeResize.

#include <jni.h>

#include <cstdint>
#include <string>

namespace viewer {

enum class FrameKind { Bitmap, Bytes };

struct JvmPaths {
  std::string classPath;   // the app's class and the stand-in's Surface and Bitmap
  std::string libraryDir;  // where librenderer.so is
};

class LauncherRenderer {
 public:
  // Starts the JVM (one per process) and makes a render context for the window `window_id`.
  LauncherRenderer(const JvmPaths& paths, int64_t window_id, FrameKind kind);
  ~LauncherRenderer();  // releases the context
  LauncherRenderer(const LauncherRenderer&) = delete;
  LauncherRenderer& operator=(const LauncherRenderer&) = delete;

  void Resize(int width, int height);
  void SetPerfOverlay(bool enabled);

  // Copies a frame of width x height RGBA pixels into the Java object of this frame kind, as the
  // app does with what it receives (kept for the next frame of the same size).
  void Load(const uint8_t* rgba, int width, int height);
  // Draws the frame loaded last through the library. Nothing before the first Load.
  void Draw();

 private:
  jmethodID Method(const char* name, const char* signature);
  void CheckJava(const char* what);

  JNIEnv* m_env;
  FrameKind m_kind;
  jclass m_class = nullptr;  // global reference
  jlong m_handle = 0;
  jobject m_frame = nullptr;  // global reference: a byte[] or a Bitmap
  uint8_t* m_bitmapPixels = nullptr;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  jmethodID m_updateByteData;
  jmethodID m_updateBitmap;
  jmethodID m_resize;
  jmethodID m_setPerfOverlay;
  jmethodID m_release;
};

}  // namespace viewer
