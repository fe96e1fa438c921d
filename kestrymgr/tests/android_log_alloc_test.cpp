// Logging must not allocate: the supervisor logs from forked children before exec and from paths
// where memory may have run out. This binary counts every heap allocation the process makes (a
// malloc family of its own that forwards to glibc's, or the sanitizer's hook in sanitized builds)
// and checks that none happens while a record is logged, on every path a record can take.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "android_log.h"
#include "logd_receiver.h"
#include "private_mount_ns.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void Note() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Exported by the sanitizer runtimes (the compiler does not always ship the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
// The sanitizers own malloc; they report each allocation to a hook instead.
const bool g_hooked = [] {
  __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { Note(); },
                                            [](const volatile void*) {});
  return true;
}();
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

// glibc lets a program replace malloc; operator new and glibc's own calls come through here.
void* malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  Note();
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

template <typename F>
int AllocationsDuring(F&& call) {
  g_allocations = 0;
  g_counting = true;
  call();
  g_counting = false;
  return g_allocations;
}

class AndroidLogAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { kestry::testing::MountTmpfs("/dev/socket"); }
};

TEST_F(AndroidLogAllocTest, CounterSeesAllocations) {
  EXPECT_GE(AllocationsDuring([] { std::make_unique<std::string>(100, 'x').reset(); }), 1);
}

TEST_F(AndroidLogAllocTest, FirstRecordsAllocateNothing) {
  logd::Receiver logd;
  // The very first record opens the socket and fills the default tag.
  EXPECT_EQ(AllocationsDuring([] { __android_log_write(ANDROID_LOG_INFO, nullptr, "first"); }), 0);
  EXPECT_EQ(AllocationsDuring([] { __android_log_print(ANDROID_LOG_INFO, "t", "%s %d", "n", 5); }), 0);
  EXPECT_EQ(AllocationsDuring([] { __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_INFO, "t", "%d", 5); }),
            0);
  EXPECT_EQ(AllocationsDuring([] { __android_log_bwrite(1, "abc", 3); }), 0);
  EXPECT_EQ(AllocationsDuring([] { __android_log_bswrite(1, "abc"); }), 0);
  EXPECT_EQ(AllocationsDuring([] { __android_log_security_bswrite(1, "abc"); }), 0);
  const std::string cut(5000, 'x');
  EXPECT_EQ(AllocationsDuring([&] { __android_log_write(ANDROID_LOG_INFO, "t", cut.c_str()); }), 0);
  EXPECT_EQ(logd.Drain(), 7u);
}

TEST_F(AndroidLogAllocTest, LostRecordPathsAllocateNothing) {
  // Daemon absent: the failed send, the reconnect and the count.
  EXPECT_EQ(AllocationsDuring([] { __android_log_write(ANDROID_LOG_INFO, "t", "lost"); }), 0);
  logd::Receiver logd;
  EXPECT_EQ(AllocationsDuring([] { __android_log_write(ANDROID_LOG_INFO, "t", "reconnects"); }), 0);
  // The report of the lost record goes out ahead of this one.
  EXPECT_EQ(AllocationsDuring([] { __android_log_write(ANDROID_LOG_INFO, "t", "reported"); }), 0);
  EXPECT_EQ(logd.Drain(), 3u);
}

}  // namespace
