#pragma once

#include <jni.h>

namespace renderer {

// The device node whose whole content the launcher reads.
constexpr const char* c_nodePath = "/dev/ashmem";

// Reads the whole content of the file at `path` into a new Java byte array, sized by seeking to
// its end. Null, logged, when the file cannot be opened or read or the array cannot be made (the
// VM's exception for that is left pending). A short read leaves the rest of the array zero.
jbyteArray ReadNodeFile(JNIEnv* env, const char* path);

}  // namespace renderer
