#include "stderr_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "env_get.h"

namespace kestrymgr {
namespace {

constexpr const char* c_defaultErrLogPath = "/mnt/kestry/log/stderr.log";

}  // namespace

void RedirectStandardError() {
  const std::string path = GetEnvString("KSTR_ERR_LOG_PATH", c_defaultErrLogPath);
  // The default file lies in a directory that the session user owns: a symbolic link planted
  // there must not make root append to (or create) a file elsewhere. No close-on-exec: the file
  // may already be descriptor 2, which the children must inherit.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  if (fd == STDERR_FILENO) return;  // standard error was closed; the file took its place
  static_cast<void>(dup2(fd, STDERR_FILENO));
  close(fd);
}

}  // namespace kestrymgr
