#include "descriptor_message.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "bridge_test_support.h"
#include "shm_guest_client.h"

namespace dorvane {
namespace {

// What a client sees that receives with room to spare: the 4 bytes and exactly one descriptor,
// in one control message, nothing cut off.
TEST(DescriptorMessage, SendsOneDescriptorInOneControlMessage) {
  testing::SocketPair pair;
  DescriptorMessage sent;
  EncodeStatus(8192, sent.data());
  sent.Attach(pair.server);
  ASSERT_EQ(sendmsg(pair.server, sent.header(), 0), 4);
  shutdown(pair.server, SHUT_WR);

  const guest::Answer answer = guest::ReadUntilClosed(pair.client);
  ASSERT_EQ(answer.data.size(), 4u);
  EXPECT_EQ(DecodeStatus(std::span<const uint8_t, 4>(answer.data.data(), 4)), 8192);
  EXPECT_EQ(answer.fds.size(), 1u);
}

// A message that carries more than one descriptor is no answer: none comes through, and none
// stays open in this process, whether the control part took one of them or two.
TEST(DescriptorMessage, RefusesMoreThanOneDescriptorAndKeepsNoneOpen) {
  for (int count : {2, 3}) {
    SCOPED_TRACE(count);
    testing::SocketPair pair;
    int fds[3] = {pair.server, pair.server, pair.server};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    char data[4] = {};
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(rights), fds, sizeof(int) * count);
    ASSERT_EQ(sendmsg(pair.server, &message, 0), 4);

    const int before = testing::OpenDescriptorCount();
    DescriptorMessage received;
    ASSERT_EQ(recvmsg(pair.client, received.header(), MSG_CMSG_CLOEXEC), 4);
    const cmsghdr* rights_received = CMSG_FIRSTHDR(received.header());
    ASSERT_NE(rights_received, nullptr);
    const auto shown = static_cast<int>((rights_received->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    const int opened = testing::OpenDescriptorCount() - before;
    if (opened != shown) {
      // qemu-user receives with more room than the program gave and shows only what fits: the
      // rest are open where no program can see them.
      GTEST_SKIP() << "the receive opened " << opened << " descriptors and showed " << shown;
    }
    EXPECT_EQ(received.Received(), -1);
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
  }
}

TEST(DescriptorMessage, CarriesSizeAndDescriptorAcrossASocket) {
  testing::SocketPair pair;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  DescriptorMessage sent;
  EncodeStatus(4096, sent.data());
  sent.Attach(pipe_fds[1]);
  ASSERT_EQ(sendmsg(pair.server, sent.header(), 0), 4);
  close(pipe_fds[1]);

  DescriptorMessage received;
  ASSERT_EQ(recvmsg(pair.client, received.header(), MSG_CMSG_CLOEXEC), 4);
  EXPECT_EQ(DecodeStatus(received.data()), 4096);
  const int fd = received.Received();
  ASSERT_GE(fd, 0);
  // The duplicate is the pipe's write end: what goes in comes out at the other end.
  ASSERT_EQ(write(fd, "x", 1), 1);
  char byte = 0;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(fd);
  close(pipe_fds[0]);
}

TEST(DescriptorMessage, NoDescriptorReceivedIsMinusOne) {
  testing::SocketPair pair;
  ASSERT_EQ(send(pair.server, "abcd", 4, 0), 4);
  DescriptorMessage received;
  ASSERT_EQ(recvmsg(pair.client, received.header(), 0), 4);
  EXPECT_EQ(received.Received(), -1);
}

}  // namespace
}  // namespace dorvane
