/*
 * Checks the shared-memory regions and the log capture through the same NDK calls an app would
 * make.
 */
#include <android/log.h>
#include <android/sharedmem.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "ndk_standin/log_sink.h"

TEST(SharedMemoryStandIn, RegionHasItsSizeAndIsShared) {
  int fd = ASharedMemory_create("test_region", 8192);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 8192);

  // Two separate mappings of one descriptor: a byte written through the first must show in the
  // second, which private mappings would not give. Index 8191 is the last byte of the region.
  auto* first = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  auto* second = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(first, MAP_FAILED);
  ASSERT_NE(second, MAP_FAILED);
  first[8191] = 'x';
  EXPECT_EQ(second[8191], 'x');
  munmap(first, 8192);
  munmap(second, 8192);
  close(fd);
}

TEST(SharedMemoryStandIn, EmptyRegionIsRefused) { EXPECT_EQ(ASharedMemory_create("empty", 0), -EINVAL); }

TEST(LogStandIn, CaptureSeesRecordsFromAnyThread) {
  ndk_standin::LogCapture capture;
  // The capture exists before the thread starts, and the join means the record is already stored
  // when it is looked up.
  std::thread([] { __android_log_print(ANDROID_LOG_ERROR, "Tag", "failed errno=%d", 13); }).join();
  EXPECT_TRUE(capture.WaitFor("failed errno=13"));
  EXPECT_TRUE(capture.Contains(ANDROID_LOG_ERROR, "Tag", "failed errno=13"));
}
