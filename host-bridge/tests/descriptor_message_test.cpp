#include "descriptor_message.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_test_support.h"

namespace dorvane {
namespace {

TEST(DescriptorMessage, ControlBufferHoldsExactlyOneDescriptor) {
  DescriptorMessage message;
  EXPECT_EQ(message.header()->msg_controllen, CMSG_SPACE(sizeof(int)));
  // 16 bytes on the 32-bit host the library ships for, 24 on a 64-bit one.
  EXPECT_EQ(message.header()->msg_controllen, sizeof(std::size_t) == 4 ? 16u : 24u);
  EXPECT_EQ(message.header()->msg_iovlen, 1u);
  EXPECT_EQ(message.header()->msg_iov[0].iov_len, 4u);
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
