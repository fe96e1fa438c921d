// The host app's own native helper: Java has no way to accept on a listening socket that it holds
// only as a raw descriptor, as libdorvane_jni.so hands the printer's and the speech's over. This
// accepts on such a descriptor and gives the connection to Java as a java.io.FileDescriptor, and
// shuts sockets down, which wakes a thread that waits on them (a close alone does not).
#define _GNU_SOURCE  // accept4
#include <errno.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void throw_io(JNIEnv* env, const char* what, int error) {
  char message[256];
  snprintf(message, sizeof message, "%s: %s", what, strerror(error));
  jclass io = (*env)->FindClass(env, "java/io/IOException");
  if (io) (*env)->ThrowNew(env, io, message);
}

static jfieldID descriptor_field(JNIEnv* env) {
  jclass type = (*env)->FindClass(env, "java/io/FileDescriptor");
  return type ? (*env)->GetFieldID(env, type, "fd", "I") : NULL;
}

JNIEXPORT jobject JNICALL Java_HostSockets_accept(JNIEnv* env, jclass type, jint listener) {
  (void)type;
  int connection;
  do {
    connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    // A client that gave up before it was taken is no reason to stop taking the others.
  } while (connection < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (connection < 0) {
    throw_io(env, "accept", errno);
    return NULL;
  }
  jclass descriptor_type = (*env)->FindClass(env, "java/io/FileDescriptor");
  jmethodID make = descriptor_type ? (*env)->GetMethodID(env, descriptor_type, "<init>", "()V") : NULL;
  jfieldID field = descriptor_field(env);
  jobject descriptor = make && field ? (*env)->NewObject(env, descriptor_type, make) : NULL;
  if (!descriptor) {
    close(connection);
    return NULL;  // The pending Java exception says why.
  }
  (*env)->SetIntField(env, descriptor, field, connection);
  return descriptor;
}

JNIEXPORT void JNICALL Java_HostSockets_shutdownListener(JNIEnv* env, jclass type, jint listener) {
  (void)env;
  (void)type;
  shutdown(listener, SHUT_RDWR);
}

JNIEXPORT void JNICALL Java_HostSockets_shutdown(JNIEnv* env, jclass type, jobject descriptor) {
  (void)type;
  jfieldID field = descriptor_field(env);
  if (!field) return;
  int fd = (*env)->GetIntField(env, descriptor, field);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}
