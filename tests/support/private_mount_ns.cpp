#include "private_mount_ns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kestry::testing {
namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "private mount namespace: %s(%s): %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

void CreateMountPoint(const std::string& target, bool directory) {
  std::error_code ec;
  if (directory) {
    std::filesystem::create_directories(target, ec);
    return;
  }
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Die("open", target);
  close(fd);
}

}  // namespace

void EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) Die("unshare", "CLONE_NEWNS");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("mount", "/");
}

void MountTmpfs(const std::string& dir) {
  CreateMountPoint(dir, true);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) Die("mount tmpfs", dir);
}

void BindMount(const std::string& source, const std::string& target) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) Die("stat", source);
  if (access(target.c_str(), F_OK) != 0) CreateMountPoint(target, S_ISDIR(st.st_mode));
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) Die("bind mount", target);
}

}  // namespace kestry::testing
