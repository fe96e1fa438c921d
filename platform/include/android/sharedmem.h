#pragma once

// Android shared memory: the public shape of the NDK's <android/sharedmem.h>.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates a shared-memory region of `size` bytes and returns a descriptor that maps it, or a
// negative value on failure. `name` is optional and only shows in diagnostics.
int ASharedMemory_create(const char* name, size_t size);

#ifdef __cplusplus
}
#endif
