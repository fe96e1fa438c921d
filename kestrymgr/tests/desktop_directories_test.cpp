#include "desktop_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// Every directory of the table lives on a scratch file system of the test's own namespace.
class DesktopDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"/tmp", "/mnt", "/home", "/run"}) kestry::testing::MountTmpfs(dir);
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
  EXPECT_EQ(NodeOf("/mnt/kestry"), (Node{c_uid, c_gid, 0777}));
  EXPECT_EQ(NodeOf("/run/dbus"), (Node{c_uid, c_gid, 0755}));
  EXPECT_EQ(NodeOf("/tmp/.X11-unix"), (Node{0, 0, 0777}));
  EXPECT_EQ(NodeOf("/mnt/kestry/runtime-dir"), (Node{c_uid, c_gid, 0755}));
}

TEST_F(DesktopDirectoriesTest, ChangesDirectoriesThatExistAlready) {
  for (const char* dir : {"/home/users", "/home/users/velmira", "/mnt/kestry", "/mnt/kestry/runtime-dir",
                          "/run/dbus", "/tmp/.X11-unix"}) {
    ASSERT_EQ(mkdir(dir, 0700), 0) << dir;
  }
  ASSERT_EQ(chmod("/tmp/.X11-unix", 01777), 0);
  ASSERT_EQ(chown("/mnt/kestry/runtime-dir", 42, 42), 0);
  kestrymgr::CreateDesktopDirectories(m_user);
  EXPECT_EQ(NodeOf("/home/users"), (Node{0, 0, 0700}));  // not in the table
  EXPECT_EQ(NodeOf("/home/users/velmira"), (Node{c_uid, c_gid, 0700}));
  EXPECT_EQ(NodeOf("/mnt/kestry"), (Node{c_uid, c_gid, 0777}));
  EXPECT_EQ(NodeOf("/run/dbus"), (Node{c_uid, c_gid, 0700}));
  EXPECT_EQ(NodeOf("/tmp/.X11-unix"), (Node{0, 0, 0777}));  // the sticky bit goes
  EXPECT_EQ(NodeOf("/mnt/kestry/runtime-dir"), (Node{c_uid, c_gid, 0755}));
}

TEST_F(DesktopDirectoriesTest, PlantedLinkStopsTheChangeAndItsTargetStaysUntouched) {
  // The user owns "/mnt/kestry" and may write in /tmp: a link in place of a directory must not
  // hand root's change of owner or mode to whatever it points at.
  const Node target{0, 0, 0700};
  for (const char* planted :
       {"/mnt/kestry/runtime-dir", "/tmp/.X11-unix", "/home/users/velmira", "/run/dbus"}) {
    SCOPED_TRACE(planted);
    for (const char* dir : {"/tmp", "/mnt", "/home", "/run"}) kestry::testing::MountTmpfs(dir);
    ASSERT_EQ(mkdir("/run/target", 0700), 0);
    ASSERT_EQ(system((std::string("mkdir -p $(dirname ") + planted + ")").c_str()), 0);
    ASSERT_EQ(symlink("/run/target", planted), 0);
    try {
      kestrymgr::CreateDesktopDirectories(m_user);
      ADD_FAILURE() << "no exception";
    } catch (const wil::ResultException& e) {
      // The kernel refuses a link opened as a directory without following it.
      EXPECT_TRUE(e.GetErrorCode() == ENOTDIR || e.GetErrorCode() == ELOOP) << e.GetErrorCode();
    }
    EXPECT_EQ(NodeOf("/run/target"), target);
  }
}

TEST_F(DesktopDirectoriesTest, EmptyHomeFailsTheCreation) {
  m_user.pw_dir = const_cast<char*>("");
  EXPECT_ANY_THROW(kestrymgr::CreateDesktopDirectories(m_user));
  EXPECT_EQ(NodeOf("/mnt/kestry").mode, 0u);  // nothing after it was made
}

}  // namespace
