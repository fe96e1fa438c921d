#include "peer_credentials.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>
#include <string>

#include "bridge_test_support.h"
#include "shm_guest_client.h"
#include "unix_listener.h"

namespace dorvane {
namespace {

// A listening socket that processes of every account may connect to.
class PeerCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(m_listener, 0);
    ASSERT_EQ(BindAndListen(m_listener, m_path.c_str()), ListenResult::Ok);
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);
  }
  ~PeerCredentialsTest() override { close(m_listener); }

  // Connects from a child under `account`, which then ends at once: what the kernel noted at the
  // connect outlives it. Gives the credentials read on our end, and the child's pid.
  std::optional<PeerCredentials> ConnectedAs(const testing::Account& account, pid_t* pid) {
    const std::string reported = testing::RunAs(account, [this] {
      const int fd = guest::ConnectToServer(m_path.c_str());
      return fd >= 0 ? std::to_string(getpid()) : std::string("connect failed");
    });
    *pid = std::atoi(reported.c_str());
    EXPECT_GT(*pid, 0) << reported;
    const int connection = accept(m_listener, nullptr, nullptr);
    if (connection < 0) return std::nullopt;
    std::optional<PeerCredentials> credentials = ReadPeerCredentials(connection);
    close(connection);
    return credentials;
  }

 private:
  testing::TempDir m_dir;
  std::string m_path = m_dir.File("peer.sock");
  int m_listener = MakeUnixStreamSocket();
};

TEST_F(PeerCredentialsTest, NamesTheConnectingProcessAndItsEffectiveIds) {
  std::vector<gid_t> many(64);
  std::iota(many.begin(), many.end(), 3000);
  const testing::Account cases[] = {
      {1000, 2000, {}},
      {1001, 2000, {2001, 2002}},
      {1002, 1002, many},
      {0, 0, {}},
  };
  const bool groups_listed = testing::KernelListsPeerGroups();
  for (const testing::Account& account : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "uid " << account.uid << " with " << account.groups.size() << " groups");
    pid_t pid = 0;
    const std::optional<PeerCredentials> peer = ConnectedAs(account, &pid);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, pid);
    EXPECT_EQ(peer->uid, account.uid);
    EXPECT_EQ(peer->gid, account.gid);
    // Where the kernel will not list them, none are claimed.
    EXPECT_EQ(peer->groups, groups_listed ? account.groups : std::vector<gid_t>{});
  }
}

}  // namespace
}  // namespace dorvane
