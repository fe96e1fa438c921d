/*
 * Feeds raw request bytes to serve_client over a socket pair and checks the bytes, descriptors and
 * log lines that come back. Client and server take turns in one thread: the request waits in the
 * socket buffer until serve_client reads it, and the answer waits there until the client end is
 * read. Each exchange uses a new connection while the registry stays the same through a test, so a
 * segment made by one request is there for the next. Three outcomes are told apart: a bare status,
 * a size with a descriptor, and a close without any answer.
 */
#include "shm_connection.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

using guest::Answer;

// Accepts only exactly kStatusBytes of data with no descriptor. An attach answer also carries four
// bytes of data, so the descriptor check keeps a size from being read as a status.
std::optional<int32_t> StatusOf(const Answer& answer) {
  if (answer.data.size() != kStatusBytes || !answer.fds.empty()) return std::nullopt;
  return DecodeStatus(std::span<const uint8_t, kStatusBytes>(answer.data.data(), kStatusBytes));
}

// Encodes the requests back to back with nothing between them, as they would arrive on one stream.
std::vector<uint8_t> Bytes(std::initializer_list<ShmRequest> requests) {
  std::vector<uint8_t> bytes;
  for (const ShmRequest& request : requests) {
    std::array<uint8_t, kRequestBytes> one{};
    EncodeRequest(request, one);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

class ServeClientTest : public ::testing::Test {
 protected:
  // Sends `bytes` (then, if asked, ends the client's sending side), lets the server handle the
  // connection and collects what came back.
  Answer Serve(const std::vector<uint8_t>& bytes, bool end_sending = true) {
    testing::SocketPair pair;
    EXPECT_EQ(send(pair.client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Ending the sending side lets the server see the end of the stream after a short request;
    // otherwise it could wait for the remaining bytes forever.
    if (end_sending) shutdown(pair.client, SHUT_WR);
    serve_client(registry, pair.server);
    // The reader below stops at the end of the stream, which comes only once the server end is
    // closed.
    close(pair.server);
    // Marks the end as gone, because its number may soon belong to another descriptor.
    pair.server = -1;
    return guest::ReadUntilClosed(pair.client);
  }
  int32_t Status(const ShmRequest& request) {
    const Answer answer = Serve(Bytes({request}));
    EXPECT_TRUE(StatusOf(answer)) << answer.data.size() << " bytes, " << answer.fds.size() << " descriptors";
    // EXPECT does not stop the function, so a malformed answer still needs a return value. No test
    // expects -100, so the caller's own check fails as well.
    return StatusOf(answer).value_or(-100);
  }
  bool Logged(int priority, const std::string& text) const {
    return log.Contains(priority, "Ashmem2Server", text);
  }

  ndk_standin::LogCapture log;
  SegmentRegistry registry;
};

TEST_F(ServeClientTest, GetAndRemoveAnswerAFourByteStatus) {
  EXPECT_EQ(Status({kOpShmget, 0, 4096, 0}), 1);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "server_loop: op=1 a1=0 a2=4096 a3=0"));
  // Key 77 was never created and the flags lack kIpcCreat, so this is a failed lookup and not a
  // creation.
  EXPECT_EQ(Status({kOpShmget, 77, 4096, 0}), -1);
  EXPECT_EQ(Status({kOpShmctl, 1, kIpcRmid, 0}), 0);
  EXPECT_EQ(Status({kOpShmctl, 1, kIpcRmid, 0}), -1);
}

TEST_F(ServeClientTest, AttachSendsTheSizeAndOneSharedDescriptor) {
  ASSERT_EQ(Status({kOpShmget, 5, 8192, kIpcCreat | 0600}), 1);
  const Answer first = Serve(Bytes({{kOpShmat, 1, 0, 0}}));
  const Answer second = Serve(Bytes({{kOpShmat, 1, 0, 0}}));
  // 8192 is 0x2000, sent with its lowest byte first: 00 20 00 00.
  ASSERT_EQ(first.data, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00}));
  ASSERT_EQ(first.fds.size(), 1u);
  ASSERT_EQ(second.fds.size(), 1u);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmat: shmid=1 size=8192 fd sent to client"));

  // Both attachments see one region: what one writes, the other reads.
  void* a = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, first.fds[0], 0);
  void* b = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, second.fds[0], 0);
  ASSERT_NE(a, MAP_FAILED);
  ASSERT_NE(b, MAP_FAILED);
  // Writes near the end of the region, so the whole 8192 bytes must be backed and not just the
  // first page. The text takes 7 bytes from offset 8000 and stays inside.
  std::strcpy(static_cast<char*>(a) + 8000, "shared");
  EXPECT_STREQ(static_cast<char*>(b) + 8000, "shared");
  munmap(a, 8192);
  munmap(b, 8192);
}

TEST_F(ServeClientTest, AttachedDescriptorOutlivesRemoval) {
  // The 0600 matters although key 0 needs no flags to create: with mode 0 the attach below would
  // be refused.
  ASSERT_EQ(Status({kOpShmget, 0, 4096, 0600}), 1);
  const Answer attached = Serve(Bytes({{kOpShmat, 1, 0, 0}}));
  ASSERT_EQ(attached.fds.size(), 1u);
  ASSERT_EQ(Status({kOpShmctl, 1, kIpcRmid, 0}), 0);
  // Removal closes the registry's descriptor only. The region lives on as long as the client holds
  // its own.
  EXPECT_EQ(testing::FileSize(attached.fds[0]), 4096);

  const Answer after = Serve(Bytes({{kOpShmat, 1, 0, 0}}));
  EXPECT_TRUE(after.data.empty());
  EXPECT_TRUE(after.fds.empty());
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmat: shmid=1 not found"));
}

// The creator itself is refused what its mode does not grant it, as by the kernel; the refusal is
// the status -1 and nothing else, so a client that expects a descriptor sees none.
TEST_F(ServeClientTest, AttachWithoutReadAndWritePermissionAnswersMinusOneAlone) {
  // Attaching needs both the read and the write bit of the caller's class. 0400 and 0200 have one
  // each, and 0066 grants both to everyone but the creator, who is judged by the owner's bits
  // alone.
  for (const int32_t mode : {0, 0400, 0200, 0066}) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
    const int32_t shmid = Status({kOpShmget, 0, 4096, kIpcCreat | mode});
    ASSERT_GT(shmid, 0);
    log.Clear();
    const Answer answer = Serve(Bytes({{kOpShmat, shmid, 0, 0}}));
    EXPECT_EQ(answer.data, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
    EXPECT_TRUE(answer.fds.empty());
    // Both ends of the pair belong to this process, so the uid the server sees is the test's own.
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmat: shmid=" + std::to_string(shmid) +
                                              " refused for uid=" + std::to_string(getuid()) + " (EACCES)"));
    EXPECT_TRUE(registry.find(shmid)) << "a refusal changes nothing";
  }
}

// Requests that get no answer at all: the connection is simply closed.
TEST_F(ServeClientTest, UnansweredRequestsCloseTheConnection) {
  ASSERT_EQ(Status({kOpShmget, 0, 4096, 0}), 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int priority;
    const char* message;
  };
  constexpr int kDebug = ANDROID_LOG_DEBUG;
  // A valid request, cut to 12 and 15 bytes below, so that only its length can be the reason for
  // the missing answer.
  const std::vector<uint8_t> whole = Bytes({{kOpShmget, 0, 4096, 0}});
  // The server logs a complete request before acting on it, so for an unknown op or shmctl command
  // that debug line is the one expected. Short requests are reported with the number of bytes that
  // did arrive.
  const Case cases[] = {
      {"nothing", {}, kDebug, "server_loop: recv incomplete n=0 closing client"},
      {"12 bytes",
       {whole.begin(), whole.begin() + 12},
       kDebug,
       "server_loop: recv incomplete n=12 closing client"},
      {"15 bytes",
       {whole.begin(), whole.begin() + 15},
       kDebug,
       "server_loop: recv incomplete n=15 closing client"},
      {"op 0", Bytes({{0, 1, 0, 0}}), kDebug, "server_loop: op=0 a1=1 a2=0 a3=0"},
      {"op 4", Bytes({{4, 1, 0, 0}}), kDebug, "server_loop: op=4 a1=1 a2=0 a3=0"},
      {"IPC_SET", Bytes({{kOpShmctl, 1, 1, 0}}), kDebug, "server_loop: op=3 a1=1 a2=1 a3=0"},
      {"IPC_STAT", Bytes({{kOpShmctl, 1, 2, 0}}), kDebug, "server_loop: op=3 a1=1 a2=2 a3=0"},
      {"attach of an absent shmid", Bytes({{kOpShmat, 99, 0, 0}}), ANDROID_LOG_ERROR,
       "handle_shmat: shmid=99 not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const Answer answer = Serve(c.bytes);
    EXPECT_TRUE(answer.data.empty());
    EXPECT_TRUE(answer.fds.empty());
    EXPECT_TRUE(Logged(c.priority, c.message));
  }
  EXPECT_TRUE(registry.find(1)) << "the other shmctl commands leave the segment alone";
}

// A client that hangs up right after its request costs the server a failed send, not the
// process a SIGPIPE; the registry change it asked for stands.
TEST_F(ServeClientTest, ClientGoneBeforeTheAnswerIsSurvived) {
  // The order matters: the first request creates shmid 1, though its answer reaches nobody, and
  // the second attaches to it. Mode 0600 lets that attach pass the permission check and get as far
  // as sending.
  for (const ShmRequest& request : {ShmRequest{kOpShmget, 0, 4096, 0600}, ShmRequest{kOpShmat, 1, 0, 0}}) {
    testing::SocketPair pair;
    const std::vector<uint8_t> bytes = Bytes({request});
    ASSERT_EQ(send(pair.client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Closed before the server runs. The request is already buffered and can still be read; only
    // sending the answer fails, with EPIPE (32).
    close(pair.client);
    pair.client = -1;
    serve_client(registry, pair.server);
  }
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmat: sendmsg failed shmid=1 errno=32"));
  EXPECT_TRUE(registry.find(1));
}

TEST_F(ServeClientTest, OnlyTheFirstRequestOfAConnectionIsServed) {
  // The client keeps its side open: the server must not wait for more than one request.
  const Answer answer =
      Serve(Bytes({{kOpShmget, 0, 4096, 0}, {kOpShmget, 0, 4096, 0}}), /*end_sending=*/false);
  ASSERT_EQ(StatusOf(answer), 1);
  // Serving the second request would have created shmid 2.
  EXPECT_FALSE(registry.find(2));
}

}  // namespace
}  // namespace dorvane
