// Long runs that must leave the process exactly as they found it: every region, connection,
// listening socket and thread made on the way is gone again.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ashmem2_server.h"
#include "bridge_test_support.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

constexpr int kSegmentCycles = 2000;
constexpr int kRestartCycles = 300;

TEST(ResourceLeak, SegmentCyclesAndBadRequestsLeaveNoDescriptor) {
  const int before = testing::OpenDescriptorCount();
  {
    testing::RunningServer running;
    for (int i = 0; i < kSegmentCycles; ++i) {
      const int32_t key = i % 3 == 0 ? 0 : 1000 + i % 7;
      const int32_t shmid = guest::ShmGet(running.path(), key, 4096 + i, kIpcCreat | 0600);
      ASSERT_GT(shmid, 0) << i;
      const auto attached = guest::ShmAttach(running.path(), shmid);
      ASSERT_TRUE(attached) << i;
      void* memory = mmap(nullptr, attached->size, PROT_READ | PROT_WRITE, MAP_SHARED, attached->fd, 0);
      ASSERT_NE(memory, MAP_FAILED);
      static_cast<char*>(memory)[attached->size - 1] = 1;
      munmap(memory, attached->size);
      close(attached->fd);
      ASSERT_EQ(guest::ShmRemove(running.path(), shmid), 0) << i;

      // Malformed requests between the good ones: each is dropped and serving goes on.
      const int client = guest::ConnectToServer(running.path());
      ASSERT_GE(client, 0);
      const uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
      send(client, junk, i % 8 == 0 ? 0 : sizeof junk, MSG_NOSIGNAL);
      close(client);
      EXPECT_EQ(guest::RequestStatus(running.path(), {9, shmid, 0, 0}), -1);
      running.log.Clear();
    }
  }
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
}

TEST(ResourceLeak, StartStopCyclesLeaveNoDescriptor) {
  testing::TempDir dir;
  const std::string path = dir.File("shm");
  const int before = testing::OpenDescriptorCount();
  {
    ndk_standin::LogCapture log;
    SegmentRegistry registry;
    Ashmem2Server server(registry);
    for (int i = 0; i < kRestartCycles; ++i) {
      ASSERT_EQ(server.Start(PathArg::Of(path.c_str())), 0) << i;
      // Three ways to stop: after serving a request, before the thread got to listen, and just
      // as it says it listens, while it is about to enter its accept loop.
      if (i % 3 != 1) {
        ASSERT_TRUE(log.WaitFor("server_loop: listening on " + path)) << i;
      }
      if (i % 3 == 0) {
        ASSERT_EQ(guest::ShmGet(path.c_str(), 0, 4096, 0), i / 3 + 1);
      }
      ASSERT_EQ(server.Stop(), 0);
      EXPECT_EQ(server.ServerFd(), -1);
      log.Clear();
    }
  }
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace dorvane
