#include "desktop_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop_paths.h"
#include "log_print.h"
#include "path_elements.h"
#include "unique_fd.h"
#include "wil.h"

namespace kestrymgr {
namespace {

constexpr int c_directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Tries at one element before the walk gives up. Each try that does not end it is a race lost to
// another account that removes or replants the element at the same moment.
constexpr int c_maxTries = 16;

// Whether an account other than root may add, rename or remove entries of the directory `dirFd`.
bool OthersCanWrite(int dirFd) {
  struct stat st {};
  THROW_LAST_ERROR_IF(fstat(dirFd, &st) < 0);
  return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Opens the directory `name` of `parent` (`path` says where, for the log), making it when missing.
// Anything else found there is trusted only where just root could have put it: a link there is
// followed (an administrator's home directory elsewhere, /var/run to /run). Where other accounts
// write, a link or file is removed and a fresh directory made in its place; what a link pointed at
// is never touched.
UniqueFd OpenDirectoryElement(int parent, const std::string& name, const std::string& path) {
  for (int tries = 1;; ++tries) {
    UniqueFd dir(openat(parent, name.c_str(), c_directoryFlags | O_NOFOLLOW));
    if (dir.Valid()) return dir;
    const int error = errno;
    THROW_LAST_ERROR_IF(tries == c_maxTries);
    if (error == ENOENT) {
      THROW_LAST_ERROR_IF(mkdirat(parent, name.c_str(), 0777) < 0 && errno != EEXIST);
      continue;
    }
    THROW_LAST_ERROR_IF(error != ENOTDIR && error != ELOOP);
    if (!OthersCanWrite(parent)) {
      UniqueFd target(openat(parent, name.c_str(), c_directoryFlags));
      THROW_LAST_ERROR_IF(!target.Valid());
      return target;
    }
    LOG_PRINT(4, "%s was not a directory: removed it (a link's target is left alone) for a new directory",
              path.c_str());
    THROW_LAST_ERROR_IF(unlinkat(parent, name.c_str(), 0) < 0 && errno != ENOENT);
  }
}

// Opens the directory at `path`, creating it and its missing parents as OpenDirectoryElement
// does: parents get the default owner and mode. Throws ENOENT for an empty path.
UniqueFd CreateDirectory(const std::string& path) {
  errno = ENOENT;
  THROW_LAST_ERROR_IF(path.empty());
  UniqueFd dir(open(path.starts_with('/') ? "/" : ".", c_directoryFlags));
  THROW_LAST_ERROR_IF(!dir.Valid());
  std::string walked = path.starts_with('/') ? "" : ".";
  for (const std::string& name : PathElements(path)) {
    walked += "/" + name;
    dir = OpenDirectoryElement(dir.Get(), name, walked);
  }
  return dir;
}

void GiveTo(const UniqueFd& dir, const passwd& user) {
  THROW_LAST_ERROR_IF(fchown(dir.Get(), user.pw_uid, user.pw_gid) < 0);
}

void SetMode(const UniqueFd& dir, mode_t mode) { THROW_LAST_ERROR_IF(fchmod(dir.Get(), mode) < 0); }

}  // namespace

void CreateDesktopDirectories(const passwd& user) {
  GiveTo(CreateDirectory(user.pw_dir), user);
  const UniqueFd kestryDir = CreateDirectory(c_kestryDir);
  GiveTo(kestryDir, user);
  GiveTo(CreateDirectory(c_dbusDir), user);
  // Every account's X clients find Xwayland's socket here. One that another account made before
  // the boot is taken from it, and sticky, as /tmp is: no account but root can then remove or
  // replace the socket of another.
  const UniqueFd x11Dir = CreateDirectory(c_x11RuntimeDir);
  THROW_LAST_ERROR_IF(fchown(x11Dir.Get(), 0, 0) < 0);
  SetMode(x11Dir, 01777);

  const UniqueFd runtimeDir = CreateDirectory(c_xdgRuntimeDir);
  // Open to every account, as the desktop's programs need, but sticky as /tmp is: none can rename
  // or remove what another owns, the logs and the runtime directory among them.
  SetMode(kestryDir, 01777);
  GiveTo(runtimeDir, user);
  SetMode(runtimeDir, 0755);
}

}  // namespace kestrymgr
