// Shared memory regions as memfd files: like the platform's regions they are anonymous, sized at
// creation, mappable by whoever holds a descriptor, and closed on exec.

#include <android/sharedmem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

extern "C" int ASharedMemory_create(const char* name, size_t size) {
  if (size == 0) return -EINVAL;
  int fd = memfd_create(name ? name : "", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
