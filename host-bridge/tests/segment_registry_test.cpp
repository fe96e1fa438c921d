#include "segment_registry.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

constexpr int32_t kKey = 0x4b455931;
constexpr const char* kTag = "Ashmem2Server";

class SegmentRegistryTest : public ::testing::Test {
 protected:
  bool Logged(int priority, const std::string& text) const { return log.Contains(priority, kTag, text); }

  ndk_standin::LogCapture log;
  SegmentRegistry registry;
};

TEST_F(SegmentRegistryTest, NumbersSegmentsFromOneWhateverTheirKind) {
  EXPECT_EQ(registry.handle_shmget(0, 4096, 0), 1);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 2);
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat | kIpcExcl), 3);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: key=0 (IPC_PRIVATE), create new segment"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: created shmid=1 size=4096 (IPC_PRIVATE)"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: creating segment key=1262836017 size=4096"));
  EXPECT_TRUE(
      Logged(ANDROID_LOG_DEBUG, "handle_shmget: registered shmid=2 key=1262836017 (segments=2 keys=1)"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: created shmid=2 key=1262836017 size=4096"));
}

TEST_F(SegmentRegistryTest, RefusesSizesOutsideOneTo64MiB) {
  for (int32_t key : {0, kKey}) {
    for (int32_t size : {0, -1, 0x4000001}) {
      SCOPED_TRACE(::testing::Message() << "key=" << key << " size=" << size);
      log.Clear();
      EXPECT_EQ(registry.handle_shmget(key, size, kIpcCreat), -1);
      EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                         "handle_shmget: invalid size=" + std::to_string(size) + " (valid [1, 67108864])"));
    }
  }
  // Refusals consume no shmid; both bounds themselves are served at their full size.
  EXPECT_EQ(registry.handle_shmget(0, 1, 0), 1);
  EXPECT_EQ(registry.handle_shmget(0, 0x4000000, 0), 2);
  EXPECT_EQ(registry.find(1)->size, 1u);
  EXPECT_EQ(testing::FileSize(registry.find(2)->fd), 0x4000000);
}

TEST_F(SegmentRegistryTest, PrivateSegmentsAreAlwaysNew) {
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat), 1);
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat), 2);
  EXPECT_NE(registry.find(1)->fd, registry.find(2)->fd);
}

TEST_F(SegmentRegistryTest, AnswersAnExistingKeyAccordingToSizeAndFlags) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  struct Case {
    int32_t size;
    int32_t flags;
    int32_t expected;
    int priority;
    const char* message;
  };
  const Case cases[] = {
      {4096, kIpcCreat, 1, ANDROID_LOG_DEBUG,
       "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {0, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {-5, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {100, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {4096, kIpcExcl, 1, ANDROID_LOG_DEBUG,
       "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {4096, kIpcCreat | kIpcExcl, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 segment exists shmid=1 but IPC_EXCL|IPC_CREAT set (EEXIST)"},
      {100, kIpcCreat | kIpcExcl | 0600, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 segment exists shmid=1 but IPC_EXCL|IPC_CREAT set (EEXIST)"},
      {8192, 0600, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 shmid=1 requested size=8192 > existing 4096 (EINVAL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " flags=" << c.flags);
    log.Clear();
    EXPECT_EQ(registry.handle_shmget(kKey, c.size, c.flags), c.expected);
    EXPECT_TRUE(Logged(c.priority, c.message));
  }
  EXPECT_EQ(registry.handle_shmget(0, 1, 0), 2) << "no shmid was consumed on the way";
}

TEST_F(SegmentRegistryTest, LargerRequestWithCreateMovesTheKeyToANewSegment) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  EXPECT_EQ(registry.handle_shmget(kKey, 8192, kIpcCreat), 2);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_DEBUG,
             "handle_shmget: key=1262836017 existing shmid=1 size 4096 < requested 8192, IPC_CREAT set, "
             "unregister key and create new"));
  // The old segment stays whole and reachable by its shmid; the key names the new one.
  ASSERT_TRUE(registry.find(1));
  EXPECT_EQ(registry.find(1)->size, 4096u);
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0), 2);
}

TEST_F(SegmentRegistryTest, LargerRequestFailingTheSizeTestStillUnregistersTheKey) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  EXPECT_EQ(registry.handle_shmget(kKey, 0x4000001, kIpcCreat), -1);
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0), -1);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_ERROR, "handle_shmget: key=1262836017 not found and IPC_CREAT not set (ENOENT)"));
  EXPECT_TRUE(registry.find(1));
}

TEST_F(SegmentRegistryTest, AbsentKeyWithoutCreateCreatesNothing) {
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcExcl), -1);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_ERROR, "handle_shmget: key=1262836017 not found and IPC_CREAT not set (ENOENT)"));
  EXPECT_FALSE(registry.find(1));
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat | kIpcExcl), 1);
}

TEST_F(SegmentRegistryTest, RemoveClosesTheRegionOnce) {
  const int before = testing::OpenDescriptorCount();
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  EXPECT_EQ(testing::OpenDescriptorCount(), before + 1);
  EXPECT_EQ(registry.handle_shmctl_rmid(1), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmctl_rmid: shmid=1 key=1262836017 removed"));
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
  EXPECT_FALSE(registry.find(1));
  EXPECT_EQ(registry.handle_shmctl_rmid(1), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmctl_rmid: shmid=1 not found"));
  // The key went with the segment.
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0), -1);
}

TEST_F(SegmentRegistryTest, RemovingTheOlderSegmentKeepsTheNewerReachableByKey) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  ASSERT_EQ(registry.handle_shmget(kKey, 8192, kIpcCreat), 2);
  EXPECT_EQ(registry.handle_shmctl_rmid(1), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmctl_rmid: shmid=1 key=1262836017 removed"));
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0), 2);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 2) << "no third segment for the same key";
}

TEST_F(SegmentRegistryTest, ResetClosesEverythingAndTheCounterCarriesOn) {
  const int before = testing::OpenDescriptorCount();
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
  ASSERT_EQ(registry.handle_shmget(0, 4096, 0), 2);
  registry.reset_registry();
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
  EXPECT_FALSE(registry.find(1));
  EXPECT_FALSE(registry.find(2));
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0), -1);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 3);
}

// Region creation failing (here: no descriptor left) leaves no trace and consumes no shmid.
TEST_F(SegmentRegistryTest, FailedRegionCreationLeavesNoTrace) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  const int32_t private_result = registry.handle_shmget(0, 4096, 0);
  const int32_t keyed_result = registry.handle_shmget(kKey, 4096, kIpcCreat);
  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(private_result, -1);
  EXPECT_EQ(keyed_result, -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmget: ASharedMemory_create failed size=4096 errno=24"));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "handle_shmget: ASharedMemory_create failed key=1262836017 size=4096 errno=24"));
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0), -1);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat), 1);
}

}  // namespace
}  // namespace dorvane
