// The native methods of com.velmira.quillview.utils.NativeRenderer. Each one only translates:
// it checks the handle, calls the RenderContext behind it, and lets no C++ exception reach the VM.

#include <android/log.h>
#include <android/native_window_jni.h>
#include <jni.h>

#include <exception>
#include <new>

#include "node_file.h"
#include "render_context.h"

namespace {

using renderer::RenderContext;

constexpr const char* c_tag = "NativeRenderer";

// The handle is the context's address as nativeInit returned it; going through intptr_t keeps the
// conversion well formed where pointers are narrower than jlong.
RenderContext* FromHandle(jlong handle) {
  return reinterpret_cast<RenderContext*>(static_cast<intptr_t>(handle));
}

// Runs one call on the context behind `handle`; a handle of 0 does nothing at all. An exception
// (only memory can run out here) ends the call, logged; scoped holders have given back what it took.
template <typename Call>
void WithContext(jlong handle, const char* method, Call call) noexcept {
  if (handle == 0) return;
  try {
    // Only 0 is caught above, so any other handle must come from nativeInit and not yet have gone
    // to nativeRelease.
    call(*FromHandle(handle));
  } catch (const std::exception& e) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "%s: %s", method, e.what());
  } catch (...) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "%s: unknown exception", method);
  }
}

}  // namespace

extern "C" {

// The caller owns the context behind the returned handle and ends it with one nativeRelease. A
// failed allocation gives 0, which the other calls taking a handle ignore.
JNIEXPORT jlong JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeInit(JNIEnv* env, jobject,
                                                                                   jobject surface) {
  // This acquires a reference that the context takes over. A null window still yields a context
  // and a nonzero handle, but its render calls return at once.
  ANativeWindow* window = ANativeWindow_fromSurface(env, surface);
  // This runs outside WithContext, so nothrow turns a failed allocation into null instead of an
  // exception crossing into the VM.
  auto* context = new (std::nothrow) RenderContext(window);
  if (context == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "nativeInit: out of memory");
    // No context exists to take over the reference, so it is given back here.
    if (window != nullptr) ANativeWindow_release(window);
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(context));
}

JNIEXPORT void JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeUpdateBitmap(JNIEnv* env,
                                                                                          jobject,
                                                                                          jlong handle,
                                                                                          jobject bitmap) {
  WithContext(handle, "nativeUpdateBitmap",
              [&](RenderContext& context) { context.renderBitmap(env, bitmap); });
}

JNIEXPORT void JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeUpdateByteData(
    JNIEnv* env, jobject, jlong handle, jbyteArray data, jint width, jint height) {
  // The size describes this frame only: renderByteData checks it against the array's length and
  // leaves the context's configured width and height alone.
  WithContext(handle, "nativeUpdateByteData",
              [&](RenderContext& context) { context.renderByteData(env, data, width, height); });
}

JNIEXPORT void JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeResize(JNIEnv*, jobject,
                                                                                    jlong handle, jint width,
                                                                                    jint height) {
  WithContext(handle, "nativeResize", [&](RenderContext& context) {
    // Nothing is redrawn here; the next renderBitmap requests buffers of this size, and 0 x 0 goes
    // back to the window's own.
    context.width = width;
    context.height = height;
  });
}

JNIEXPORT void JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeSetPerfOverlay(
    JNIEnv*, jobject, jlong handle, jboolean enabled) {
  // Takes effect with the next frame. Frames are counted while the overlay is off too, so its
  // numbers are current once shown.
  WithContext(handle, "nativeSetPerfOverlay",
              [&](RenderContext& context) { context.perfOverlayEnabled = enabled != 0; });
}

JNIEXPORT void JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeRelease(JNIEnv*, jobject,
                                                                                     jlong handle) {
  if (handle == 0) return;
  __android_log_print(ANDROID_LOG_ERROR, c_tag, "release");
  delete FromHandle(handle);  // releases the window
}

JNIEXPORT jbyteArray JNICALL Java_com_velmira_quillview_utils_NativeRenderer_nativeReadAshmemData(JNIEnv* env,
                                                                                                  jobject) {
  return renderer::ReadNodeFile(env, renderer::c_nodePath);
}

}  // extern "C"
