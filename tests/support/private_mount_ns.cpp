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
#include <set>
#include <vector>

namespace kestry::testing {
namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "private mount namespace: %s(%s): %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

bool Exists(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The scratch file systems this process mounted, by device number: only there may a missing
// mount point simply be created.
std::set<dev_t> g_scratch_devices;

void RememberScratch(const std::filesystem::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) Die("stat", dir);
  g_scratch_devices.insert(st.st_dev);
}

bool IsScratch(const std::filesystem::path& dir) {
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && g_scratch_devices.count(st.st_dev) != 0;
}

// Covers `dir`, in this namespace only, with a tmpfs that shows the same entries again: each one
// is bind-mounted back from the directory underneath (reached through a descriptor opened before
// the cover went on), symbolic links are copied.
void CoverKeepingEntries(const std::filesystem::path& dir) {
  int original = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (original < 0) Die("open", dir);
  struct stat st {};
  if (fstat(original, &st) != 0) Die("fstat", dir);
  char options[32];
  std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(st.st_mode & 07777));
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) Die("mount tmpfs", dir);
  RememberScratch(dir);

  const std::string underneath = "/proc/self/fd/" + std::to_string(original);
  for (const auto& entry : std::filesystem::directory_iterator(underneath)) {
    const std::filesystem::path name = entry.path().filename();
    const std::filesystem::path target = dir / name;
    if (entry.is_symlink()) {
      std::filesystem::create_symlink(std::filesystem::read_symlink(entry.path()), target);
      continue;
    }
    if (entry.is_directory()) {
      if (mkdir(target.c_str(), 0755) != 0) Die("mkdir", target);
    } else {
      int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) Die("open", target);
      close(fd);
    }
    if (mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      Die("bind mount", target);
    }
  }
  close(original);
}

// Makes a missing mount point without writing to the machine's own file systems, which every
// namespace shares: a directory that is not one of our scratch file systems is covered first.
void CreateMountPoint(const std::filesystem::path& target, bool directory) {
  if (Exists(target)) return;
  const std::filesystem::path parent = target.parent_path();
  if (!Exists(parent)) {
    CreateMountPoint(parent, true);
  } else if (!IsScratch(parent)) {
    CoverKeepingEntries(parent);
  }
  if (directory) {
    if (mkdir(target.c_str(), 0755) != 0) Die("mkdir", target);
    return;
  }
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Die("open", target);
  close(fd);
}

bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const std::filesystem::path relative = path.lexically_relative(dir);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The checkout's folders that lie below `dir`. A checkout may live where a test mounts a scratch
// file system (a clone in /tmp, a home folder): it must stay reachable there, read-only, since the
// tests run the programs built in it and read its files.
std::vector<std::filesystem::path> CheckoutFoldersBelow(const std::filesystem::path& canonical_dir) {
  const std::filesystem::path source = std::filesystem::canonical(KESTRY_SOURCE_DIR);
  const std::filesystem::path binary = std::filesystem::canonical(KESTRY_BINARY_DIR);
  std::vector<std::filesystem::path> below;
  if (IsBelow(source, canonical_dir)) below.push_back(source);
  if (IsBelow(binary, canonical_dir) && !IsBelow(binary, source)) below.push_back(binary);
  return below;
}

}  // namespace

void EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) Die("unshare", "CLONE_NEWNS");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("mount", "/");
}

void MountTmpfs(const std::string& dir) {
  CreateMountPoint(dir, true);
  const std::filesystem::path canonical_dir = std::filesystem::canonical(dir);
  const std::vector<std::filesystem::path> kept = CheckoutFoldersBelow(canonical_dir);
  // The folders are bind-mounted back from underneath the new file system, reached through a
  // descriptor opened before it went on.
  const int underneath = kept.empty() ? -1 : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!kept.empty() && underneath < 0) Die("open", dir);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) Die("mount tmpfs", dir);
  RememberScratch(dir);
  for (const std::filesystem::path& folder : kept) {
    std::filesystem::create_directories(folder);
    const std::string source = "/proc/self/fd/" + std::to_string(underneath) + "/" +
                               folder.lexically_relative(canonical_dir).string();
    if (mount(source.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      Die("bind mount", folder);
    // Read-only: a test that empties its scratch file system must not reach the real checkout.
    if (mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      Die("remount read-only", folder);
    }
  }
  if (underneath >= 0) close(underneath);
}

void BindMount(const std::string& source, const std::string& target) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) Die("stat", source);
  CreateMountPoint(target, S_ISDIR(st.st_mode));
  // With the mounts below a directory: a namespace's root may not bind the directory alone where
  // the mounts came from the namespace's owner, since that would show what they cover.
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    Die("bind mount", target);
}

void RemoveEntry(const std::string& path) {
  const std::filesystem::path entry(path);
  if (!Exists(entry)) return;
  if (!IsScratch(entry.parent_path())) CoverKeepingEntries(entry.parent_path());
  // The cover shows a file or directory again through a bind mount; a link is a copy.
  if (umount2(entry.c_str(), MNT_DETACH) != 0 && errno != EINVAL) Die("umount", path);
  std::error_code error;
  std::filesystem::remove_all(entry, error);
  if (error) {
    errno = error.value();
    Die("remove", path);
  }
}

}  // namespace kestry::testing
