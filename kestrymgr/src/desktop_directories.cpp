#include "desktop_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop_paths.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// One directory, opened where it stands: a symbolic link in its place is refused.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(const char* path)
      : m_fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    THROW_LAST_ERROR_IF(m_fd < 0);
  }
  ~DirectoryHandle() { close(m_fd); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  void GiveTo(const passwd& user) const { THROW_LAST_ERROR_IF(fchown(m_fd, user.pw_uid, user.pw_gid) < 0); }
  void SetMode(mode_t mode) const { THROW_LAST_ERROR_IF(fchmod(m_fd, mode) < 0); }

 private:
  int m_fd;
};

// Creates `path` with its missing parents (they get the default owner and mode); one that
// exists already is fine.
DirectoryHandle CreateDirectory(const char* path) {
  std::filesystem::create_directories(path);
  return DirectoryHandle(path);
}

}  // namespace

void CreateDesktopDirectories(const passwd& user) {
  CreateDirectory(user.pw_dir).GiveTo(user);
  CreateDirectory(c_kestryDir).GiveTo(user);
  CreateDirectory(c_dbusDir).GiveTo(user);
  CreateDirectory(c_x11RuntimeDir).SetMode(0777);

  const DirectoryHandle runtimeDir = CreateDirectory(c_xdgRuntimeDir);
  DirectoryHandle(c_kestryDir).SetMode(0777);
  runtimeDir.GiveTo(user);
  runtimeDir.SetMode(0755);
}

}  // namespace kestrymgr
