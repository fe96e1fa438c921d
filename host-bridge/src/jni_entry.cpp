// The library's native methods: each one translates its Java arguments, calls the core and maps
// the outcome to its int result. No C++ exception may cross into the JVM, so every entry point
// catches at its boundary, logs and answers -1.

#include <android/log.h>
#include <jni.h>

#include <exception>

#include "ashmem2_server.h"
#include "log_tags.h"
#include "path_arg.h"
#include "segment_registry.h"
#include "service_socket.h"

namespace {

// The characters of a Java string, released on every path once obtained.
class JStringChars {
 public:
  JStringChars(JNIEnv* env, jstring string)
      : m_env(env), m_string(string), m_chars(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~JStringChars() {
    if (m_chars) m_env->ReleaseStringUTFChars(m_string, m_chars);
  }
  JStringChars(const JStringChars&) = delete;
  JStringChars& operator=(const JStringChars&) = delete;

  const char* get() const { return m_chars; }
  dorvane::PathArg arg() const {
    if (!m_string) return {dorvane::PathState::Null, nullptr};
    return {m_chars ? dorvane::PathState::Present : dorvane::PathState::Unreadable, m_chars};
  }

 private:
  JNIEnv* m_env;
  jstring m_string;
  const char* m_chars;
};

// One server per process. Declared in this order so that the server, destroyed first, stops
// and resets the registry before the registry itself goes.
dorvane::SegmentRegistry g_registry;
dorvane::Ashmem2Server g_server{g_registry};

template <typename Body>
jint Guarded(const char* tag, const char* routine, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s: %s", routine, error.what());
  } catch (...) {
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s: unknown exception", routine);
  }
  return -1;
}

// The printer and speech methods differ only in their names.
jint CreateServiceSocket(const dorvane::ServiceSocketNames& names, JNIEnv* env, jstring path) {
  return Guarded(names.tag, names.create, [&] {
    JStringChars chars(env, path);
    return dorvane::CreateServiceSocket(names, chars.arg());
  });
}

jint DestroyServiceSocket(const dorvane::ServiceSocketNames& names, JNIEnv* env, jint fd, jstring path) {
  return Guarded(names.tag, names.destroy, [&] {
    JStringChars chars(env, path);
    return dorvane::DestroyServiceSocket(names, fd, chars.get());
  });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_startAshmem2ServerNative(JNIEnv* env, jobject,
                                                                                       jstring path) {
  return Guarded(dorvane::kShmTag, "startAshmem2ServerNative", [&] {
    JStringChars chars(env, path);
    return g_server.Start(chars.arg());
  });
}

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_stopAshmem2ServerNative(JNIEnv*, jobject) {
  return Guarded(dorvane::kShmTag, "stopAshmem2ServerNative", [] { return g_server.Stop(); });
}

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_createPrinterServerSocketNative(JNIEnv* env,
                                                                                              jobject,
                                                                                              jstring path) {
  return CreateServiceSocket(dorvane::kPrinterSocket, env, path);
}

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_destroyPrinterServerSocketNative(JNIEnv* env,
                                                                                               jobject,
                                                                                               jint fd,
                                                                                               jstring path) {
  return DestroyServiceSocket(dorvane::kPrinterSocket, env, fd, path);
}

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_createSpeechServerSocketNative(JNIEnv* env,
                                                                                             jobject,
                                                                                             jstring path) {
  return CreateServiceSocket(dorvane::kSpeechSocket, env, path);
}

JNIEXPORT jint JNICALL Java_com_velmira_dorvane_jni_JniBridge_destroySpeechServerSocketNative(JNIEnv* env,
                                                                                              jobject,
                                                                                              jint fd,
                                                                                              jstring path) {
  return DestroyServiceSocket(dorvane::kSpeechSocket, env, fd, path);
}

}  // extern "C"
