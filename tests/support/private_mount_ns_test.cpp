/*
 * Checks the mount helpers from both sides: a forked child changes its own view of the file system
 * and tests it there, then the parent tests that the machine's view is unchanged. The child
 * reports through its exit code alone, since its memory is a copy. Each test therefore expects 0
 * from InNamespace first and looks at the same path afterwards.
 */
#include "private_mount_ns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// lstat does not follow links, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Runs `body` in a forked child inside a private mount namespace; the child's exit code is
// 0 only if every check of the body held.
int InNamespace(bool (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    kestry::testing::EnterPrivateMountNamespace();
    // _exit skips the exit handlers and stdio buffers inherited from the test runner.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives a nonzero result: SIGABRT (6) becomes 134.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Built before the fork, so parent and child use the same name.
const std::string c_probe = "/dev/kestry-ns-probe-" + std::to_string(getpid());

TEST(PrivateMountNamespace, MissingDirectoryIsMadeWithoutTouchingTheMachine) {
  ASSERT_FALSE(Exists(c_probe));
  EXPECT_EQ(InNamespace([] {
              kestry::testing::MountTmpfs(c_probe + "/deeper");
              std::ofstream(c_probe + "/deeper/file") << "x";
              // The covered directory still shows what it held.
              return Exists(c_probe + "/deeper/file") && Exists("/dev/null") && Exists("/dev/fd");
            }),
            0);
  EXPECT_FALSE(Exists(c_probe));
}

TEST(PrivateMountNamespace, BindMountOverAMissingFileStaysInTheNamespace) {
  EXPECT_EQ(InNamespace([] {
              kestry::testing::BindMount("/dev/null", c_probe);
              return Exists(c_probe);
            }),
            0);
  EXPECT_FALSE(Exists(c_probe));
}

TEST(PrivateMountNamespace, RemovedEntryIsGoneOnlyInTheNamespace) {
  ASSERT_TRUE(Exists("/etc/passwd"));
  EXPECT_EQ(InNamespace([] {
              kestry::testing::RemoveEntry("/etc/passwd");
              return !Exists("/etc/passwd") && Exists("/etc/group");
            }),
            0);
  EXPECT_TRUE(Exists("/etc/passwd"));
}

}  // namespace
