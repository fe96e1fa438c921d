#include "desktop_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "log_records_fixture.h"
#include "private_mount_ns.h"
#include "wil.h"

namespace {

constexpr uid_t c_uid = 1500;
constexpr gid_t c_gid = 1501;

struct Node {
  uid_t uid;
  gid_t gid;
  mode_t mode;  // permission bits with sticky, setuid and setgid
  bool operator==(const Node&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Node& node) {
  return out << node.uid << ":" << node.gid << " " << std::oct << node.mode << std::dec;
}

Node NodeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {~0u, ~0u, 0};
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The scratch file systems as a booted guest has them: /tmp open to all, sticky.
void MountScratchFileSystems() {
  for (const char* dir : {"/tmp", "/mnt", "/home", "/run"}) kestry::testing::MountTmpfs(dir);
  ASSERT_EQ(chmod("/tmp", 01777), 0);
}

// Every directory of the table lives on a scratch file system of the test's own namespace.
class DesktopDirectoriesTest : public LogRecordsTest {
 protected:
  void SetUp() override {
    LogRecordsTest::SetUp();
    MountScratchFileSystems();
    umask(022);
    m_user.pw_name = const_cast<char*>("velmira");
    m_user.pw_uid = c_uid;
    m_user.pw_gid = c_gid;
    m_user.pw_dir = const_cast<char*>("/home/users/velmira");
  }

  passwd m_user{};
};

TEST_F(DesktopDirectoriesTest, CreatesEveryDirectoryWithItsOwnerAndMode) {
  kestrymgr::CreateDesktopDirectories(m_user);
  const Node root0755{0, 0, 0755};
  EXPECT_EQ(NodeOf("/home/users"), root0755);  // a parent gets the default owner and mode
  EXPECT_EQ(NodeOf("/home/users/velmira"), (Node{c_uid, c_gid, 0755}));
  EXPECT_EQ(NodeOf("/mnt/kestry"), (Node{c_uid, c_gid, 01777}));
  EXPECT_EQ(NodeOf("/run/dbus"), (Node{c_uid, c_gid, 0755}));
  EXPECT_EQ(NodeOf("/tmp/.X11-unix"), (Node{0, 0, 01777}));
  EXPECT_EQ(NodeOf("/mnt/kestry/runtime-dir"), (Node{c_uid, c_gid, 0755}));
}

TEST_F(DesktopDirectoriesTest, ChangesDirectoriesThatExistAlready) {
  for (const char* dir : {"/home/users", "/home/users/velmira", "/mnt/kestry", "/mnt/kestry/runtime-dir",
                          "/run/dbus", "/tmp/.X11-unix"}) {
    ASSERT_EQ(mkdir(dir, 0700), 0) << dir;
  }
  // Made by another account before the boot: it is taken from it.
  ASSERT_EQ(chown("/tmp/.X11-unix", 42, 42), 0);
  ASSERT_EQ(chown("/mnt/kestry/runtime-dir", 42, 42), 0);
  kestrymgr::CreateDesktopDirectories(m_user);
  EXPECT_EQ(NodeOf("/home/users"), (Node{0, 0, 0700}));  // not in the table
  EXPECT_EQ(NodeOf("/home/users/velmira"), (Node{c_uid, c_gid, 0700}));
  EXPECT_EQ(NodeOf("/mnt/kestry"), (Node{c_uid, c_gid, 01777}));
  EXPECT_EQ(NodeOf("/run/dbus"), (Node{c_uid, c_gid, 0700}));
  EXPECT_EQ(NodeOf("/tmp/.X11-unix"), (Node{0, 0, 01777}));
  EXPECT_EQ(NodeOf("/mnt/kestry/runtime-dir"), (Node{c_uid, c_gid, 0755}));
}

TEST_F(DesktopDirectoriesTest, LinkOrFileWhereOtherAccountsWriteIsReplacedAndItsTargetLeftAlone) {
  // The user owns "/mnt/kestry" and anyone may write in /tmp: what stands there in place of a
  // directory gives way to a fresh one, and root's change never reaches what a link points at.
  struct Case {
    const char* planted;
    bool link;  // else a regular file
    Node expected;
  };
  for (const Case& c :
       {Case{"/mnt/kestry/runtime-dir", true, {c_uid, c_gid, 0755}},
        Case{"/tmp/.X11-unix", true, {0, 0, 01777}}, Case{"/tmp/.X11-unix", false, {0, 0, 01777}},
        Case{"/mnt/kestry/runtime-dir", false, {c_uid, c_gid, 0755}}}) {
    SCOPED_TRACE(std::string(c.planted) + (c.link ? " link" : " file"));
    MountScratchFileSystems();
    ASSERT_EQ(mkdir("/mnt/kestry", 0755), 0);
    ASSERT_EQ(chown("/mnt/kestry", c_uid, c_gid), 0);  // as an earlier start left it
    ASSERT_EQ(mkdir("/run/target", 0700), 0);
    if (c.link) {
      ASSERT_EQ(symlink("/run/target", c.planted), 0);
    } else {
      std::ofstream(c.planted) << "planted\n";
    }
    QueuedRecords();

    kestrymgr::CreateDesktopDirectories(m_user);
    EXPECT_EQ(NodeOf(c.planted), c.expected);
    EXPECT_EQ(NodeOf("/run/target"), (Node{0, 0, 0700}));
    const logd::Record record = NextRecord();
    EXPECT_EQ(record.priority, 6);  // level 4
    EXPECT_NE(record.message.find(std::string(c.planted) + " was not a directory"), std::string::npos)
        << record.message;
  }
}

TEST_F(DesktopDirectoriesTest, LinkOnlyRootCouldMakeIsFollowed) {
  // An administrator keeps the home directory elsewhere, linked from the root-owned /home.
  ASSERT_EQ(mkdir("/run/real-home", 0700), 0);
  ASSERT_EQ(mkdir("/home/users", 0755), 0);
  ASSERT_EQ(symlink("/run/real-home", "/home/users/velmira"), 0);
  kestrymgr::CreateDesktopDirectories(m_user);
  EXPECT_EQ(NodeOf("/run/real-home"), (Node{c_uid, c_gid, 0700}));
  struct stat st {};
  ASSERT_EQ(lstat("/home/users/velmira", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(QueuedRecords().empty());
}

TEST_F(DesktopDirectoriesTest, FileOnlyRootCouldMakeEndsTheCreation) {
  std::ofstream("/run/dbus") << "root's own file\n";
  try {
    kestrymgr::CreateDesktopDirectories(m_user);
    ADD_FAILURE() << "no exception";
  } catch (const wil::ResultException& e) {
    EXPECT_EQ(e.GetErrorCode(), ENOTDIR);
  }
  struct stat st {};
  ASSERT_EQ(lstat("/run/dbus", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(DesktopDirectoriesTest, EmptyHomeFailsTheCreation) {
  m_user.pw_dir = const_cast<char*>("");
  EXPECT_ANY_THROW(kestrymgr::CreateDesktopDirectories(m_user));
  EXPECT_EQ(NodeOf("/mnt/kestry").mode, 0u);  // nothing after it was made
}

}  // namespace
