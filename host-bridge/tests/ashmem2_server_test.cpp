#include "ashmem2_server.h"

#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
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

// A key that moved on to a larger segment leaves the smaller one live under its own shmid.
TEST_F(ServerTest, SegmentWhoseKeyMovedOnCanStillBeAttached) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  ASSERT_EQ(guest::ShmGet(path.c_str(), 42, 4096, kIpcCreat | 0600), 1);
  ASSERT_EQ(guest::ShmGet(path.c_str(), 42, 8192, kIpcCreat | 0600), 2);
  EXPECT_EQ(guest::ShmGet(path.c_str(), 42, 0, 0), 2) << "the key names the newer segment";
  for (const auto& [shmid, size] : {std::pair{1, 4096u}, std::pair{2, 8192u}}) {
    const auto attached = guest::ShmAttach(path.c_str(), shmid);
    ASSERT_TRUE(attached) << shmid;
    EXPECT_EQ(attached->size, size);
    EXPECT_EQ(testing::FileSize(attached->fd), size);
    close(attached->fd);
  }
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

// Runs `body` on a thread of its own; true if it finished within a generous bound. Then runs
// `release`, which must let a hung body finish, so that a regression fails instead of stalling.
bool FinishesInTime(
    const std::function<void()>& body, const std::function<void()>& release = [] {}) {
  auto done = std::async(std::launch::async, body);
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release();
  return finished;
}

// A client that connects and never sends must not hold the app: stop shuts the connection in
// hand down, and the server can be started again at once.
TEST_F(ServerTest, StopWithASilentClientReturnsAndTheServerStartsAgain) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  const int silent = guest::ConnectToServer(path.c_str());
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ServerHoldsConnection(path); }));

  ASSERT_TRUE(FinishesInTime([&] { server.Stop(); }, [&] { close(silent); }));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "server_loop: recv incomplete n=0 closing client"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "stopAshmem2ServerNative: stopped"));

  log.Clear();
  ASSERT_TRUE(StartAndListen(path));
  EXPECT_EQ(guest::ShmGet(path.c_str(), 0, 4096, 0), 1);
}

TEST_F(ServerTest, StopReturnsAfterTheClientInHandClosesWithoutSending) {
  const std::string path = dir.File("shm");
  ASSERT_TRUE(StartAndListen(path));
  const int client = guest::ConnectToServer(path.c_str());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ServerHoldsConnection(path); }));
  close(client);
  ASSERT_TRUE(log.WaitFor("server_loop: recv incomplete n=0 closing client"));
  EXPECT_TRUE(FinishesInTime([&] { server.Stop(); }));
  EXPECT_EQ(server.ServerFd(), -1);
}

// The process of an app must be able to end while a guest client is connected and silent: the
// server's destructor stops it, and that stop must not wait for the client.
TEST_F(ServerTest, ProcessWithASilentClientExits) {
  const std::string path = dir.File("shm");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Static, like the library's own server: destroyed by exit().
    static SegmentRegistry own_registry;
    static Ashmem2Server own_server{own_registry};
    if (own_server.Start(PathArg::Of(path.c_str())) != 0) _exit(2);
    int silent = -1;
    if (!testing::WaitUntil([&] { return (silent = guest::ConnectToServer(path.c_str())) >= 0; })) _exit(3);
    if (!testing::WaitUntil([&] { return testing::ServerHoldsConnection(path); })) _exit(4);
    std::exit(0);  // the client stays connected: its descriptor is only closed by the kernel
  }
  int status = 0;
  const bool ended = testing::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the process hung on exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct StarvedServer {
  bool listening = false;
  bool connected = false;
  bool reported = false;   // the failing accept, in the log
  double busySeconds = 0;  // processor time of the process over one second of failing accepts
};

// Starts the server where no descriptor is left for accept, connects `client` (made beforehand)
// and watches the process for a second; then gives the limit back. UBSan checks the first call
// through each polymorphic type with a descriptor of its own, so nothing in here calls through
// the fixture, and the server's thread type must have been checked before (the caller starts a
// server once first).
StarvedServer RunOutOfDescriptors(Ashmem2Server& server, ndk_standin::LogCapture& log,
                                  const std::string& path, int client) {
  StarvedServer result;
  rlimit saved{};
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free < 0 || getrlimit(RLIMIT_NOFILE, &saved) != 0) return result;
  close(lowest_free);
  // Room for one more descriptor, the listening socket: every accept fails, from the first on.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return result;
  result.listening =
      server.Start(PathArg::Of(path.c_str())) == 0 && log.WaitFor("server_loop: listening on " + path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  result.connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  result.reported = log.WaitFor("server_loop: accept failed errno=24");

  // A spinning server thread would burn most of this second; one that backs off, almost none.
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  usleep(1000000);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  setrlimit(RLIMIT_NOFILE, &saved);
  result.busySeconds =
      static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  return result;
}

// When accept fails for lack of descriptors, the server waits a moment before it tries again
// instead of spinning, and serves the waiting client once descriptors are back.
TEST_F(ServerTest, AcceptFailingForLackOfDescriptorsBacksOffAndRecovers) {
  ASSERT_TRUE(StartAndListen(dir.File("before")));
  server.Stop();
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const StarvedServer starved = RunOutOfDescriptors(server, log, dir.File("shm"), client);
  ASSERT_TRUE(starved.listening);
  ASSERT_TRUE(starved.connected);
  EXPECT_TRUE(starved.reported);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "server_loop: accept failed errno=24"));
  EXPECT_LT(starved.busySeconds, 0.25) << "seconds of processor time while accept kept failing";
  ASSERT_TRUE(guest::SendRequest(client, {kOpShmget, 0, 4096, 0}));
  EXPECT_EQ(guest::ReceiveStatus(client), 1) << "served once descriptors came back";
  close(client);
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
