/*
 * Creates and destroys real listening sockets in a temporary directory and checks three things
 * after each step: the descriptor, the entry in the file system and the log. CreateServiceSocket
 * answers a descriptor or -1, and DestroyServiceSocket takes the descriptor and the path as
 * separate, optional parts. The suite is parameterized by ServiceSocketNames, whose tag and
 * prefixes supply the expected log lines.
 */
#include "service_socket.h"

#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_guest_client.h"

namespace dorvane {

// Names the case by its service in test listings.
void PrintTo(const ServiceSocketNames& names, std::ostream* out) { *out << names.tag; }

namespace {

// The printer and speech sockets behave alike; every case runs for both.
class ServiceSocketTest : public ::testing::TestWithParam<ServiceSocketNames> {
 protected:
  const ServiceSocketNames& names() const { return GetParam(); }
  std::string Message(const char* prefix, const std::string& rest) const {
    return std::string(prefix) + ": " + rest;
  }
  bool Logged(int priority, const std::string& text) const {
    return log.Contains(priority, names().tag, text);
  }
  // Pads the directory path with 'p' to exactly `length` characters: with a 20-character
  // directory, 21 are used with the slash and 86 are added to reach 107. `length` must not be
  // below the directory's own length plus one, or the unsigned subtraction wraps.
  std::string PathOfLength(std::size_t length) const {
    std::string path = dir.path() + "/";
    path.append(length - path.size(), 'p');
    return path;
  }
  // True if a client connecting now is waiting in `fd`'s queue.
  static bool Pending(int fd) {
    // A listening socket polls readable while a connection waits to be accepted. The zero timeout
    // makes this a snapshot that never blocks.
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }

  ndk_standin::LogCapture log;
  testing::TempDir dir;
};

TEST_P(ServiceSocketTest, CreatesAListeningSocketAtThePath) {
  // The longest path that fits: sun_path holds 108 bytes on Linux, and one goes to the terminating
  // zero.
  const std::string path = PathOfLength(107);
  const int fd = CreateServiceSocket(names(), PathArg::Of(path.c_str()));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, Message(names().create, "listening on fd=" + std::to_string(fd))));
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the app's children may inherit it";
  // The connection completes in the listen queue before accept is called, so one thread can play
  // both sides.
  const int client = guest::ConnectToServer(path.c_str());
  ASSERT_GE(client, 0);
  const int accepted = accept(fd, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);
  close(client);

  EXPECT_EQ(DestroyServiceSocket(names(), fd, path.c_str()), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, Message(names().destroy, "closed fd=" + std::to_string(fd))));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST_P(ServiceSocketTest, RefusesBadPathsWithoutLeavingADescriptor) {
  struct Case {
    PathArg path;
    const char* message;
  };
  const std::string too_long = PathOfLength(108);
  const std::string missing_dir = dir.File("missing/sock");
  // The first two cases both carry a null pointer and differ only in their state, which selects
  // the message. The last fails at bind with ENOENT (2), when a socket is already open, so it is
  // the case where a descriptor could leak.
  const Case cases[] = {
      {PathArg::Of(nullptr), "path is null"},
      {{PathState::Unreadable, nullptr}, "GetStringUTFChars failed"},
      {PathArg::Of(too_long.c_str()), "invalid path length 108"},
      {PathArg::Of(""), "invalid path length 0"},
      {PathArg::Of(missing_dir.c_str()), "bind failed errno=2"},
  };
  const int before = testing::OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(CreateServiceSocket(names(), c.path), -1);
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, Message(names().create, c.message)));
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
  }
  EXPECT_EQ(access(too_long.c_str(), F_OK), -1) << "no socket was made";
}

TEST_P(ServiceSocketTest, ReplacesWhateverStoodAtThePath) {
  const std::string path = dir.File("sock");
  const int stale = CreateServiceSocket(names(), PathArg::Of(path.c_str()));
  ASSERT_GE(stale, 0);
  // The first socket is still open and its entry still there. Binding to an existing path fails
  // with EADDRINUSE, so the old entry has to be unlinked first.
  const int fresh = CreateServiceSocket(names(), PathArg::Of(path.c_str()));
  ASSERT_GE(fresh, 0);
  EXPECT_NE(fresh, stale);
  const int client = guest::ConnectToServer(path.c_str());
  ASSERT_GE(client, 0);
  EXPECT_TRUE(Pending(fresh));
  EXPECT_FALSE(Pending(stale)) << "only the second socket is reachable through the path";
  close(client);
  // The null path matters: the entry now belongs to the fresh socket and must stay until the next
  // line.
  DestroyServiceSocket(names(), stale, nullptr);
  DestroyServiceSocket(names(), fresh, path.c_str());
}

TEST_P(ServiceSocketTest, DestroyDoesOnlyWhatItIsGiven) {
  const std::string path = dir.File("sock");
  const int fd = CreateServiceSocket(names(), PathArg::Of(path.c_str()));
  ASSERT_GE(fd, 0);
  // Drops the lines from creation, so that the empty log below speaks for the destroy call alone.
  log.Clear();
  EXPECT_EQ(DestroyServiceSocket(names(), -1, path.c_str()), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_GE(fcntl(fd, F_GETFD), 0);
  EXPECT_TRUE(log.Records().empty());

  // Puts a plain file where the socket entry was removed, to show that a null path leaves it
  // alone. close returns 0 only if open succeeded.
  ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_EQ(DestroyServiceSocket(names(), fd, nullptr), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceSocketTest, ::testing::Values(kPrinterSocket, kSpeechSocket),
                         [](const ::testing::TestParamInfo<ServiceSocketNames>& info) {
                           // The tag becomes part of the test name, so gtest requires it to be
                           // unique and made of letters, digits and underscores.
                           return std::string(info.param.tag);
                         });

}  // namespace
}  // namespace dorvane
