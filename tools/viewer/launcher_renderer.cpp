/*
 * Runs a Java VM inside the process and drives the renderer's static native methods through JNI.
 * The constructor starts the VM, looks up the class and its method IDs, and gets from nativeInit
 * the handle that the later native calls pass back. Load copies pixels into a Java object that is
 * kept between frames, and Draw hands that object to the library, so a picture can be drawn again
 * without a new Load. The JNIEnv belongs to the thread that ran the constructor, so every other
 * call must come from that thread too. A Java exception caught by CheckJava becomes a
 * std::runtime_error.
 */
#include "launcher_renderer.h"

#include <cstring>
#include <stdexcept>

namespace viewer {
namespace {

JNIEnv* StartJvm(const JvmPaths& paths) {
  std::string class_path = "-Djava.class.path=" + paths.classPath;
  std::string library_path = "-Djava.library.path=" + paths.libraryDir;
  JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr},
                            {const_cast<char*>(library_path.c_str()), nullptr},
                            {const_cast<char*>("-XX:-UsePerfData"), nullptr},
                            // The program handles SIGINT and SIGTERM itself, to stop in order.
                            {const_cast<char*>("-Xrs"), nullptr}};
  // With JNI_FALSE the VM refuses to start on an option it does not know, instead of ignoring it.
  JavaVMInitArgs args{JNI_VERSION_1_8, static_cast<jint>(std::size(options)), options, JNI_FALSE};
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    throw std::runtime_error("cannot start the Java VM");
  }
  // The JavaVM pointer is dropped here, so the VM outlives the renderer that started it.
  return env;
}

}  // namespace

LauncherRenderer::LauncherRenderer(const JvmPaths& paths, int64_t window_id, FrameKind kind)
    : m_env(StartJvm(paths)), m_kind(kind) {
  jclass found = m_env->FindClass("com/velmira/quillview/utils/NativeRenderer");
  CheckJava("the class com.velmira.quillview.utils.NativeRenderer");
  // The global reference keeps the class loaded, and the method IDs below stay valid only as long
  // as it is.
  m_class = static_cast<jclass>(m_env->NewGlobalRef(found));
  m_env->DeleteLocalRef(found);
  // The signature must match the Java declaration exactly: (J[BII)V takes a long, a byte[] and two
  // ints and returns void.
  m_updateByteData = Method("nativeUpdateByteData", "(J[BII)V");
  m_updateBitmap = Method("nativeUpdateBitmap", "(JLandroid/graphics/Bitmap;)V");
  m_resize = Method("nativeResize", "(JII)V");
  m_setPerfOverlay = Method("nativeSetPerfOverlay", "(JZ)V");
  m_release = Method("nativeRelease", "(J)V");

  jclass surface_class = m_env->FindClass("android/view/Surface");
  CheckJava("the class android.view.Surface");
  jobject surface = m_env->NewObject(surface_class, m_env->GetMethodID(surface_class, "<init>", "(J)V"),
                                     static_cast<jlong>(window_id));
  CheckJava("a Surface");
  // Loading the class loads librenderer.so; an unresolved library surfaces here.
  m_handle = m_env->CallStaticLongMethod(m_class, Method("nativeInit", "(Landroid/view/Surface;)J"), surface);
  // The exception check comes before the test for 0, because a call that threw has no meaningful
  // result.
  CheckJava("nativeInit");
  if (m_handle == 0) throw std::runtime_error("nativeInit gave no render context");
  // No Java caller returns here to free local references, so they are deleted by hand.
  m_env->DeleteLocalRef(surface);
  m_env->DeleteLocalRef(surface_class);
}

LauncherRenderer::~LauncherRenderer() {
  // The handle is released first, since the call still goes through m_class.
  m_env->CallStaticVoidMethod(m_class, m_release, m_handle);
  if (m_frame != nullptr) m_env->DeleteGlobalRef(m_frame);
  m_env->DeleteGlobalRef(m_class);
}

void LauncherRenderer::Resize(int width, int height) {
  m_env->CallStaticVoidMethod(m_class, m_resize, m_handle, width, height);
  CheckJava("nativeResize");
}

void LauncherRenderer::SetPerfOverlay(bool enabled) {
  m_env->CallStaticVoidMethod(m_class, m_setPerfOverlay, m_handle, static_cast<jboolean>(enabled));
  CheckJava("nativeSetPerfOverlay");
}

void LauncherRenderer::Load(const uint8_t* rgba, int width, int height) {
  // The cast makes the product a size_t: 1920 x 1080 x 4 gives 8294400 bytes.
  jsize length = static_cast<jsize>(static_cast<size_t>(width) * height * 4);
  // Both sides are compared, not the byte count: 1080x1920 after 1920x1080 needs a new object
  // although the length is equal.
  if (m_frame == nullptr || width != m_frameWidth || height != m_frameHeight) {
    if (m_frame != nullptr) m_env->DeleteGlobalRef(m_frame);
    // Cleared before the allocation, so that if it throws, Draw does nothing and the next Load
    // tries again.
    m_frame = nullptr;
    jobject created;
    if (m_kind == FrameKind::Bytes) {
      created = m_env->NewByteArray(length);
    } else {
      jclass bitmap_class = m_env->FindClass("android/graphics/Bitmap");
      CheckJava("the class android.graphics.Bitmap");
      created = m_env->NewObject(bitmap_class, m_env->GetMethodID(bitmap_class, "<init>", "(III)V"), width,
                                 height, 1 /* RGBA_8888 */);
      m_env->DeleteLocalRef(bitmap_class);
    }
    CheckJava("a frame of the desktop's size");
    m_frame = m_env->NewGlobalRef(created);
    m_env->DeleteLocalRef(created);
    m_frameWidth = width;
    m_frameHeight = height;
    if (m_kind == FrameKind::Bitmap) {
      jclass bitmap_class = m_env->GetObjectClass(m_frame);
      jobject buffer =
          m_env->GetObjectField(m_frame, m_env->GetFieldID(bitmap_class, "mPixels", "Ljava/nio/ByteBuffer;"));
      // The address stays good while m_frame keeps the Bitmap, and through it the buffer, alive; a
      // new Bitmap needs a new address.
      m_bitmapPixels = static_cast<uint8_t*>(m_env->GetDirectBufferAddress(buffer));
      m_env->DeleteLocalRef(buffer);
      m_env->DeleteLocalRef(bitmap_class);
    }
  }
  if (m_kind == FrameKind::Bytes) {
    m_env->SetByteArrayRegion(static_cast<jbyteArray>(m_frame), 0, length,
                              reinterpret_cast<const jbyte*>(rgba));
  } else {
    std::memcpy(m_bitmapPixels, rgba, static_cast<size_t>(length));
  }
}

void LauncherRenderer::Draw() {
  if (m_frame == nullptr) return;
  if (m_kind == FrameKind::Bytes) {
    m_env->CallStaticVoidMethod(m_class, m_updateByteData, m_handle, m_frame, m_frameWidth, m_frameHeight);
    CheckJava("nativeUpdateByteData");
  } else {
    m_env->CallStaticVoidMethod(m_class, m_updateBitmap, m_handle, m_frame);
    CheckJava("nativeUpdateBitmap");
  }
}

jmethodID LauncherRenderer::Method(const char* name, const char* signature) {
  jmethodID method = m_env->GetStaticMethodID(m_class, name, signature);
  CheckJava(name);
  return method;
}

// No Java exception may stay pending across our calls; one that happens is a broken set-up.
void LauncherRenderer::CheckJava(const char* what) {
  if (!m_env->ExceptionCheck()) return;
  m_env->ExceptionDescribe();
  m_env->ExceptionClear();
  throw std::runtime_error(std::string("Java failed at ") + what);
}

}  // namespace viewer
