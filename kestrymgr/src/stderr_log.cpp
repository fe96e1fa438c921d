#include "stderr_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "env_get.h"
#include "log_print.h"
#include "path_elements.h"
#include "unique_fd.h"

namespace kestrymgr {
namespace {

constexpr const char* c_defaultErrLogPath = "/mnt/kestry/log/stderr.log";

// Says why the log at `path` is not used when `name`, in the directory `dirFd`, failed to open
// because of a link, and stays silent for every other failure (a missing file or folder).
void ReportIfLink(const std::string& path, int dirFd, const std::string& name) {
  if (errno != ELOOP && errno != ENOTDIR) return;
  struct stat st {};
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    LOG_PRINT(4, "standard error not redirected: %s is a symbolic link on the path %s", name.c_str(),
              path.c_str());
  }
}

// Opens the log file without following a link on its path and without blocking; -1 when it is
// missing or refused.
UniqueFd OpenLogFile(const std::string& path) {
  const std::vector<std::string> elements = PathElements(path);
  if (elements.empty()) return UniqueFd();
  UniqueFd dir(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; dir.Valid() && i + 1 < elements.size(); ++i) {
    UniqueFd next(openat(dir.Get(), elements[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) ReportIfLink(path, dir.Get(), elements[i]);
    dir = std::move(next);
  }
  if (!dir.Valid()) return UniqueFd();

  // No close-on-exec: the file may already be descriptor 2, which the children must inherit.
  const std::string& name = elements.back();
  UniqueFd file(openat(dir.Get(), name.c_str(),
                       O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
  if (!file.Valid()) {
    if (errno == EISDIR) LOG_PRINT(4, "standard error not redirected: %s is a directory", path.c_str());
    ReportIfLink(path, dir.Get(), name);
    return file;
  }
  struct stat st {};
  if (fstat(file.Get(), &st) < 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    LOG_PRINT(4, "standard error not redirected: %s is not a regular file (mode 0%o)", path.c_str(),
              static_cast<unsigned>(st.st_mode));
    return UniqueFd();
  }
  // Another name of the same file could lie anywhere on its file system: giving it to the user
  // would give them whatever that is.
  if (st.st_nlink != 1) {
    LOG_PRINT(4, "standard error not redirected: %s has %ju names", path.c_str(),
              static_cast<uintmax_t>(st.st_nlink));
    return UniqueFd();
  }
  // The children write to it in the ordinary, blocking way.
  if (fcntl(file.Get(), F_SETFL, O_APPEND) < 0) return UniqueFd();
  return file;
}

}  // namespace

void RedirectStandardError(const passwd& user) {
  const std::string path = GetEnvString("KSTR_ERR_LOG_PATH", c_defaultErrLogPath);
  UniqueFd file = OpenLogFile(path);
  if (!file.Valid()) return;
  // The rotation runs as the session user and truncates the file in place.
  if (fchown(file.Get(), user.pw_uid, user.pw_gid) < 0) {
    LOG_PRINT(4, "chown(%s) failed: %s", path.c_str(), std::strerror(errno));
  }
  if (file.Get() == STDERR_FILENO) {  // standard error was closed; the file took its place
    file.Release();
    return;
  }
  static_cast<void>(dup2(file.Get(), STDERR_FILENO));
}

}  // namespace kestrymgr
