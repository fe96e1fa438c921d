/*
 * Opens and removes listening Unix sockets, logging under the names the caller passes in; creation
 * goes from path checks to socket to bind and listen, and a failed step returns -1.
 */
#include "service_socket.h"

#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unix_listener.h"

namespace dorvane {

int CreateServiceSocket(const ServiceSocketNames& names, const PathArg& path) {
  if (path.state == PathState::Null) {
    __android_log_print(ANDROID_LOG_ERROR, names.tag, "%s: path is null", names.create);
    return -1;
  }
  if (path.state == PathState::Unreadable) {
    __android_log_print(ANDROID_LOG_ERROR, names.tag, "%s: GetStringUTFChars failed", names.create);
    return -1;
  }
  // Both state checks come first because strlen needs a real string. The length is checked before
  // a socket exists, so this refusal has nothing to close.
  const std::size_t length = std::strlen(path.chars);
  if (!ValidSocketPathLength(length)) {
    __android_log_print(ANDROID_LOG_ERROR, names.tag, "%s: invalid path length %zu", names.create, length);
    return -1;
  }
  const int fd = MakeUnixStreamSocket();
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, names.tag, "%s: socket failed errno=%d", names.create, errno);
    return -1;
  }
  const ListenResult result = BindAndListen(fd, path.chars);
  if (result != ListenResult::Ok) {
    // Saved first, since close and the logging call may overwrite errno.
    const int error = errno;
    close(fd);
    __android_log_print(ANDROID_LOG_ERROR, names.tag, "%s: %s failed errno=%d", names.create,
                        result == ListenResult::BindFailed ? "bind" : "listen", error);
    return -1;
  }
  __android_log_print(ANDROID_LOG_DEBUG, names.tag, "%s: listening on fd=%d", names.create, fd);
  return fd;
}

int DestroyServiceSocket(const ServiceSocketNames& names, int fd, const char* path) {
  if (fd >= 0) {
    close(fd);
    __android_log_print(ANDROID_LOG_DEBUG, names.tag, "%s: closed fd=%d", names.destroy, fd);
  }
  // Independent of `fd`: with -1 and a path, only the file is removed. A failed unlink is ignored.
  if (path) unlink(path);
  return 0;
}

}  // namespace dorvane
