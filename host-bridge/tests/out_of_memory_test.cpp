// Running out of memory in the bridge. On the server thread while it enters a new segment: the
// request fails, the region's descriptor is closed, no shmid is used up, and the server goes on
// serving. On the app's thread while a start makes the server thread: the start fails and leaves
// nothing open, so the next one is not refused as if a server were running.
//
// This binary replaces the global operator new so that one chosen allocation fails. It is armed
// from the log, on the thread that logs: the record that announces a creation is written on the
// server thread just before the region is made and entered, and the allocations that follow on
// that thread are the registry's own; the record of a start's path is written just before the
// thread is made, whose state is the next allocation.

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace {

// Allocations on this thread still to succeed before one fails; negative: none fails.
thread_local int t_allocationsBeforeFailure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// The pair is malloc and free throughout; GCC cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace dorvane {
namespace {

constexpr int32_t kKey = 0x600d;

class OutOfMemoryTest : public ::testing::Test {
 protected:
  // The sink of FailAfter writes into members that go before the server's last records.
  ~OutOfMemoryTest() override { ndk_standin::SetLogSink({}); }

  // Fails allocation number `skip` (from 0) made on the server thread once `trigger` is logged.
  void FailAfter(const std::string& trigger, int skip) {
    ndk_standin::SetLogSink([this, trigger, skip](const ndk_standin::LogRecord& record) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_errors.push_back(record.priority == ANDROID_LOG_ERROR ? record.text : std::string());
      if (record.text.starts_with(trigger)) t_allocationsBeforeFailure = skip;
    });
  }
  // Descriptors of this process once the server has closed its last connection.
  int SettledDescriptorCount() {
    EXPECT_TRUE(testing::WaitUntil([&] { return !testing::ServerHoldsConnection(running.path()); }));
    return testing::OpenDescriptorCount();
  }
  bool LoggedError(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& error : m_errors) {
      if (error == text) return true;
    }
    return false;
  }

  testing::RunningServer running;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_errors;  // guarded by m_mutex
};

TEST_F(OutOfMemoryTest, FailedInsertionLeavesNothingBehindAndServingGoesOn) {
  struct Case {
    int32_t key;
    const char* trigger;
    int skip;  // 0: the segment's entry fails; 1: the key's entry, after the segment's
  };
  const Case cases[] = {{0, "handle_shmget: key=0 (IPC_PRIVATE)", 0},
                        {kKey, "handle_shmget: creating segment", 0},
                        {kKey, "handle_shmget: creating segment", 1}};
  int32_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key=" << c.key << " skip=" << c.skip);
    const int before = SettledDescriptorCount();
    FailAfter(c.trigger, c.skip);
    EXPECT_EQ(guest::ShmGet(running.path(), c.key, 4096, kIpcCreat), -1) << "no answer for this one";
    EXPECT_TRUE(LoggedError("server_loop: request failed: std::bad_alloc"));
    ndk_standin::SetLogSink([](const ndk_standin::LogRecord&) {});
    EXPECT_EQ(SettledDescriptorCount(), before) << "the region was closed";
    EXPECT_FALSE(running.registry.find(next));
    EXPECT_EQ(guest::ShmGet(running.path(), kKey, 0, 0), -1) << "the key names nothing";

    // Served again, under the number the failed request did not use up.
    EXPECT_EQ(guest::ShmGet(running.path(), c.key, 4096, kIpcCreat), next);
    if (c.key != 0) {
      EXPECT_EQ(guest::ShmGet(running.path(), c.key, 0, 0), next);
      EXPECT_EQ(guest::ShmRemove(running.path(), next), 0);
    }
    ++next;
  }
}

TEST_F(OutOfMemoryTest, StartThatCannotMakeItsThreadLeavesNothingOpen) {
  testing::TempDir dir;
  const std::string path = dir.File("second.sock");
  SegmentRegistry registry;
  Ashmem2Server server{registry};
  const int before = SettledDescriptorCount();
  FailAfter("startAshmem2ServerNative: path=", 0);
  EXPECT_EQ(server.Start(PathArg::Of(path.c_str())), -1);
  EXPECT_TRUE(LoggedError("startAshmem2ServerNative: thread creation failed: std::bad_alloc"));
  EXPECT_EQ(server.ServerFd(), -1);
  EXPECT_EQ(testing::OpenDescriptorCount(), before) << "the socket was closed";

  ndk_standin::LogCapture log;
  ASSERT_EQ(server.Start(PathArg::Of(path.c_str())), 0) << "not refused as already running";
  ASSERT_TRUE(log.WaitFor("server_loop: listening on " + path));
  EXPECT_EQ(guest::ShmGet(path.c_str(), 0, 4096, kIpcCreat), 1);
  server.Stop();
}

}  // namespace
}  // namespace dorvane
