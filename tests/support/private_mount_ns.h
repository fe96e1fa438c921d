#pragma once

#include <string>

// Tests keep the system's fixed paths ("/dev/socket/logdw", "/etc/environment", "/tmp/...") and
// may never touch the machine's own. They enter a mount namespace of their own first and mount
// scratch file systems over exactly the directories they need. Every helper aborts the test
// process with a message when the kernel refuses: a test that silently ran against the host's
// real /etc would be worse than no test.
namespace kestry::testing {

// Moves the calling process into a new mount namespace whose mounts no longer propagate to the
// host's. Must run before the process starts any thread (the kernel refuses otherwise).
void EnterPrivateMountNamespace();

// Mounts an empty tmpfs at `dir`. A missing directory (or parent) is made without writing to the
// machine's own file system: the nearest existing directory above it is covered, in this namespace
// only, by a tmpfs that shows its entries again through bind mounts. A checkout of this repository
// below `dir` stays reachable at its path, read-only.
void MountTmpfs(const std::string& dir);

// Makes the file or directory `source`, with whatever is mounted below it, appear at `target`
// (made as MountTmpfs makes a missing one).
void BindMount(const std::string& source, const std::string& target);

// Makes `path` (a file, link or directory tree) absent in this namespace only: its directory is
// covered as for a missing mount point, and the entry is taken out of the cover.
void RemoveEntry(const std::string& path);

}  // namespace kestry::testing
