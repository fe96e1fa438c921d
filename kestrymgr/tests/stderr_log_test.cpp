/*
 * Checks where RedirectStandardError leaves descriptor 2 when the log path is sound and when
 * something else has been put on it. Each case gets fresh scratch folders, changes the path, makes
 * the call, then compares descriptor 2 by file identity and reads the queued log records. The
 * fixture keeps a duplicate of the original descriptor, which serves both to restore it and as the
 * reference for "unchanged".
 */
#include "stderr_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log_records_fixture.h"
#include "private_mount_ns.h"

namespace {

constexpr uid_t c_uid = 1500;
constexpr gid_t c_gid = 1501;
constexpr const char* c_logDir = "/mnt/kestry/log";
constexpr const char* c_logFile = "/mnt/kestry/log/stderr.log";
constexpr const char* c_target = "/mnt/target";

std::string ReadFile(const std::string& path) {
  std::stringstream text;
  // A file that can't be opened gives an empty string, not an error.
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Whether descriptor 2 is the file at `path`.
bool StandardErrorIs(const std::string& path) {
  // Inode numbers are unique only within one file system, so the device is compared too.
  struct stat err {};
  struct stat file {};
  return fstat(STDERR_FILENO, &err) == 0 && stat(path.c_str(), &file) == 0 && err.st_dev == file.st_dev &&
         err.st_ino == file.st_ino;
}

// The log's folder as the guest has it, on scratch file systems, with the test's own standard
// error put back after each case.
class StderrLogTest : public LogRecordsTest {
 protected:
  void SetUp() override {
    LogRecordsTest::SetUp();
    // Must come before any redirection, or the original standard error could not be put back.
    m_savedStderr = dup(STDERR_FILENO);
    // Keeps a value inherited from the caller's environment out of the test.
    unsetenv("KSTR_ERR_LOG_PATH");
    m_user.pw_name = const_cast<char*>("velmira");
    m_user.pw_uid = c_uid;
    m_user.pw_gid = c_gid;
  }
  void TearDown() override {
    dup2(m_savedStderr, STDERR_FILENO);
    close(m_savedStderr);
  }

  static void FreshFolders() {
    for (const char* dir : {"/mnt", "/run"}) kestry::testing::MountTmpfs(dir);
    ASSERT_EQ(mkdir("/mnt/kestry", 01777), 0);
    // The umask cuts the mode given to mkdir: with 022, 01777 becomes 01755. chmod sets the full
    // mode.
    ASSERT_EQ(chmod("/mnt/kestry", 01777), 0);
    ASSERT_EQ(mkdir(c_logDir, 0755), 0);
    // The user owns the folder and so can create, rename or remove entries in it.
    ASSERT_EQ(chown(c_logDir, c_uid, c_gid), 0);
  }

  passwd m_user{};
  int m_savedStderr = -1;
};

TEST_F(StderrLogTest, LogFromAnEarlierBootIsAppendedToAndGivenToTheUser) {
  // Root made it at an earlier boot; the rotation, which runs as the user, must be able to
  // truncate it.
  FreshFolders();
  std::ofstream(c_logFile) << "earlier boot\n";
  ASSERT_EQ(chmod(c_logFile, 0644), 0);
  kestrymgr::RedirectStandardError(m_user);
  ASSERT_TRUE(StandardErrorIs(c_logFile));
  // Written straight to the descriptor, so no stream buffer can delay the text.
  ASSERT_EQ(write(STDERR_FILENO, "this boot\n", 10), 10);
  EXPECT_EQ(ReadFile(c_logFile), "earlier boot\nthis boot\n");
  struct stat st {};
  ASSERT_EQ(stat(c_logFile, &st), 0);
  EXPECT_EQ(st.st_uid, c_uid);
  EXPECT_EQ(st.st_gid, c_gid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Masking both flags tests them at once: equality means O_APPEND is set and O_NONBLOCK is not.
  EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);  // children block as usual
  EXPECT_TRUE(QueuedRecords().empty());
}

TEST_F(StderrLogTest, WhatAnotherAccountPlantedOnThePathIsNotUsed) {
  struct Case {
    const char* name;
    // An ASSERT that fails in here leaves only the lambda; the case itself goes on.
    std::function<void()> plant;
    const char* record;  // what the level-4 record says; null: no record
  };
  const Case cases[] = {
      {"link in place of the folder",
       [] {
         ASSERT_EQ(rename(c_logDir, "/mnt/kestry/old-log"), 0);
         ASSERT_EQ(mkdir("/run/elsewhere", 0755), 0);
         ASSERT_EQ(symlink("/run/elsewhere", c_logDir), 0);
       },
       "log is a symbolic link on the path /mnt/kestry/log/stderr.log"},
      {"link in place of the file", [] { ASSERT_EQ(symlink(c_target, c_logFile), 0); },
       "stderr.log is a symbolic link on the path /mnt/kestry/log/stderr.log"},
      {"FIFO", [] { ASSERT_EQ(mkfifo(c_logFile, 0666), 0); },
       "/mnt/kestry/log/stderr.log is not a regular file"},
      {"directory", [] { ASSERT_EQ(mkdir(c_logFile, 0755), 0); },
       "/mnt/kestry/log/stderr.log is a directory"},
      {"second name of another file", [] { ASSERT_EQ(link(c_target, c_logFile), 0); },
       "/mnt/kestry/log/stderr.log has 2 names"},
      {"missing folder", [] { ASSERT_EQ(rmdir(c_logDir), 0); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshFolders();
    // Root's own file, on the log's file system so that a second name can be made for it.
    std::ofstream(c_target) << "root's own\n";
    ASSERT_EQ(chmod(c_target, 0600), 0);
    c.plant();
    // Drops records queued so far, so that the count below covers this case's call alone.
    QueuedRecords();

    kestrymgr::RedirectStandardError(m_user);
    struct stat err {};
    struct stat saved {};
    ASSERT_EQ(fstat(STDERR_FILENO, &err), 0);
    ASSERT_EQ(fstat(m_savedStderr, &saved), 0);
    // The saved duplicate still refers to the original file, so equal inodes mean no redirection
    // took place.
    EXPECT_EQ(err.st_ino, saved.st_ino);  // standard error unchanged
    EXPECT_EQ(ReadFile(c_target), "root's own\n");
    struct stat target {};
    ASSERT_EQ(stat(c_target, &target), 0);
    // In the hard link case, changing the log's owner would also hand root's file to the user, as
    // both names share one inode.
    EXPECT_EQ(target.st_uid, 0u);
    // Matters for the folder link, where following it would create the log there; in the other
    // cases the folder doesn't exist.
    EXPECT_NE(access("/run/elsewhere/stderr.log", F_OK), 0);

    const std::vector<logd::Record> records = QueuedRecords();
    if (c.record == nullptr) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // Stops the test before records[0] is read from an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, 6);  // level 4
    EXPECT_NE(records[0].message.find(c.record), std::string::npos) << records[0].message;
  }
}

}  // namespace
