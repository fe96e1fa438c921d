#include "ashmem2_server.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

constexpr const char* kTag = "Ashmem2Server";

class ServerTest : public ::testing::Test {
 protected:
  ~ServerTest() override { server.Stop(); }

  bool Logged(int priority, const std::string& text) const { return log.Contains(priority, kTag, text); }
  bool StartAndListen(const std::string& path) {
    return server.Start(PathArg::Of(path.c_str())) == 0 && log.WaitFor("server_loop: listening on " + path);
  }
  // A path of exactly `length` bytes inside the scratch directory.
  std::string PathOfLength(std::size_t length) const {
    std::string path = dir.path() + "/";
    path.append(length - path.size(), 's');
    return path;
  }

  ndk_standin::LogCapture log;
  testing::TempDir dir;
  SegmentRegistry registry;
  Ashmem2Server server{registry};
};

TEST_F(ServerTest, ServesGetAttachAndRemoveOverItsSocket) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "startAshmem2ServerNative: path=" + path));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "server_loop: starting path=" + path));
  ASSERT_TRUE(testing::WaitUntil([&] { return server.Running(); }));

  const int32_t shmid = guest::ShmGet(path.c_str(), 42, 4096, kIpcCreat | 0600);
  EXPECT_EQ(shmid, 1);
  const auto attached = guest::ShmAttach(path.c_str(), shmid);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->size, 4096u);
  EXPECT_EQ(testing::FileSize(attached->fd), 4096);
  close(attached->fd);
  EXPECT_EQ(guest::ShmRemove(path.c_str(), shmid), 0);
  EXPECT_FALSE(guest::ShmAttach(path.c_str(), shmid));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "server_loop: exiting path=" + path));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "stopAshmem2ServerNative: stopped"));
  EXPECT_EQ(server.ServerFd(), -1);
  EXPECT_FALSE(server.Running());
}

TEST_F(ServerTest, AcceptsPathsOfOneTo107Bytes) {
  const std::string longest = PathOfLength(107);
  ASSERT_TRUE(StartAndListen(longest));
  EXPECT_EQ(guest::ShmGet(longest.c_str(), 0, 1, 0), 1);
  server.Stop();

  for (const std::string& bad : {PathOfLength(108), std::string()}) {
    SCOPED_TRACE(bad.size());
    log.Clear();
    ASSERT_EQ(server.Start(PathArg::Of(bad.c_str())), 0) << "the length is tested on the server thread";
    EXPECT_TRUE(log.WaitFor("server_loop: invalid path length " + std::to_string(bad.size())));
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "server_loop: invalid path length " + std::to_string(bad.size())));
    EXPECT_TRUE(testing::WaitUntil([&] { return server.ServerFd() == -1; }));
    EXPECT_FALSE(server.Running());
    server.Stop();
  }
}

TEST_F(ServerTest, RefusesAStartWhileRunningOrWithoutAPath) {
  ASSERT_TRUE(StartAndListen(dir.File("shm")));
  const int fd = server.ServerFd();
  EXPECT_EQ(server.Start(PathArg::Of(dir.File("other").c_str())), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "startAshmem2ServerNative: already running"));
  EXPECT_EQ(server.ServerFd(), fd);
  server.Stop();

  log.Clear();
  EXPECT_EQ(server.Start(PathArg::Of(nullptr)), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "startAshmem2ServerNative: path is null"));
  EXPECT_EQ(server.Start({PathState::Unreadable, nullptr}), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "startAshmem2ServerNative: GetStringUTFChars failed"));
  EXPECT_EQ(server.ServerFd(), -1);
}

TEST_F(ServerTest, RestartOnTheSamePathForgetsSegmentsAndKeepsCounting) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  ASSERT_EQ(guest::ShmGet(path.c_str(), 0, 4096, 0), 1);
  ASSERT_EQ(guest::ShmGet(path.c_str(), 7, 4096, kIpcCreat), 2);
  server.Stop();
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << "the socket file stays until the next start";

  log.Clear();
  ASSERT_TRUE(StartAndListen(path));
  EXPECT_FALSE(guest::ShmAttach(path.c_str(), 1));
  EXPECT_FALSE(guest::ShmAttach(path.c_str(), 2));
  EXPECT_EQ(guest::ShmGet(path.c_str(), 7, 4096, 0), -1);
  EXPECT_EQ(guest::ShmGet(path.c_str(), 0, 4096, 0), 3);
}

TEST_F(ServerTest, BindFailureIsReportedByTheThreadAlone) {
  const std::string path = dir.File("missing/shm");
  EXPECT_EQ(server.Start(PathArg::Of(path.c_str())), 0);
  EXPECT_TRUE(log.WaitFor("server_loop: bind failed path=" + path + " errno=2"));
  EXPECT_TRUE(testing::WaitUntil([&] { return server.ServerFd() == -1; }));
  EXPECT_FALSE(server.Running());
}

// Left to itself after a failed set-up, the server may be started again without a stop.
TEST_F(ServerTest, StartsAgainAfterEndingByItself) {
  ASSERT_EQ(server.Start(PathArg::Of("")), 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.ServerFd() == -1; }));
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  EXPECT_EQ(guest::ShmGet(path.c_str(), 0, 4096, 0), 1);
}

TEST_F(ServerTest, StopWithoutStartAndRepeatedStopSucceed) {
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "stopAshmem2ServerNative: stopping"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "stopAshmem2ServerNative: stopped"));
  ASSERT_TRUE(StartAndListen(dir.File("shm")));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
}

// The connection in hand is finished before the server goes: stop waits for it.
TEST_F(ServerTest, StopWaitsForTheConnectionInHand) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  const int client = guest::ConnectToServer(path.c_str());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ServerHoldsConnection(path); }));

  std::thread stopper([&] { server.Stop(); });
  ASSERT_TRUE(log.WaitFor("stopAshmem2ServerNative: stopping"));
  ASSERT_TRUE(guest::SendRequest(client, {kOpShmget, 0, 4096, 0}));
  EXPECT_EQ(guest::ReceiveStatus(client), 1) << "served although stop had begun";
  close(client);
  stopper.join();
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "stopAshmem2ServerNative: stopped"));
  EXPECT_FALSE(registry.find(1)) << "the stop reset what the last client made";
}

// A thread that cannot be created must cost the app a -1, not the process.
TEST_F(ServerTest, ThreadCreationFailureIsRefusedCleanly) {
  const passwd* nobody = getpwnam("nobody");
  if (getuid() != 0 || !nobody) GTEST_SKIP() << "needs root to drop to an account with no processes left";
  const std::string path = dir.File("shm");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    const bool limited = setrlimit(RLIMIT_NPROC, &none) == 0 && setuid(nobody->pw_uid) == 0;
    const bool refused =
        limited && server.Start(PathArg::Of(path.c_str())) == -1 && server.ServerFd() == -1 &&
        log.Contains(ANDROID_LOG_ERROR, kTag, "startAshmem2ServerNative: thread creation failed errno=11");
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace dorvane
