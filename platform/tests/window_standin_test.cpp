/*
 * Exercises the in-memory windows and the C++ bitmaps through the NDK calls, without a JVM. The
 * window tests each make a window, lock it, sometimes draw, post it, and then inspect either the
 * kept frames or what a sink received. Lock and post must alternate, and several tests check that
 * a call out of turn is refused.
 */
#include <android/bitmap.h>
#include <android/native_window.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "ndk_standin/bitmap.h"
#include "ndk_standin/window.h"

namespace {

// Gives back the single reference CreateWindow hands out; as the tests take no other, this also
// removes the window from the registry and frees it.
struct WindowDeleter {
  void operator()(ANativeWindow* window) const { ANativeWindow_release(window); }
};
using WindowPtr = std::unique_ptr<ANativeWindow, WindowDeleter>;

// One geometry request with its result, and the shape the next locked buffer must then have; a
// refused request must leave the defaults in force.
struct GeometryCase {
  int32_t width, height, format;
  int32_t expect_result;
  int32_t expect_width, expect_height, expect_format;  // of the next locked buffer
};

// The window is 64 x 48 with 16 pixels of row padding.
constexpr GeometryCase kGeometryCases[] = {
    {0, 0, 0, 0, 64, 48, WINDOW_FORMAT_RGBA_8888},  // own size, own format
    {20, 10, WINDOW_FORMAT_RGBA_8888, 0, 20, 10, WINDOW_FORMAT_RGBA_8888},
    {20, 10, WINDOW_FORMAT_RGB_565, 0, 20, 10, WINDOW_FORMAT_RGB_565},
    {0, 10, WINDOW_FORMAT_RGBA_8888, -EINVAL, 64, 48, WINDOW_FORMAT_RGBA_8888},  // refused: kept
    {-1, 10, WINDOW_FORMAT_RGBA_8888, -EINVAL, 64, 48, WINDOW_FORMAT_RGBA_8888},
    {20, 10, -1, -EINVAL, 64, 48, WINDOW_FORMAT_RGBA_8888},
};

TEST(WindowStandIn, GeometryFollowsTheNdkRules) {
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
    // A new window for each case, so no accepted request carries over into a case that expects the
    // window's own 64 x 48.
    WindowPtr window(ndk_standin::CreateWindow(64, 48, 16));
    EXPECT_EQ(ANativeWindow_setBuffersGeometry(window.get(), c.width, c.height, c.format), c.expect_result);
    ANativeWindow_Buffer buffer{};
    ARect dirty{};
    ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, &dirty), 0);
    EXPECT_EQ(buffer.width, c.expect_width);
    EXPECT_EQ(buffer.height, c.expect_height);
    // Padding is added to whichever width is in force: 64 + 16 = 80 for the window's own size, 20
    // + 16 = 36 for a requested one.
    EXPECT_EQ(buffer.stride, c.expect_width + 16);
    EXPECT_EQ(buffer.format, c.expect_format);
    EXPECT_EQ(dirty.right, c.expect_width);
    EXPECT_EQ(dirty.bottom, c.expect_height);
    EXPECT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);
  }
}

TEST(WindowStandIn, PostedFramesKeepWhatWasDrawnAndStaleWordsElsewhere) {
  WindowPtr window(ndk_standin::CreateWindow(4, 3, 2));
  ANativeWindow_Buffer buffer{};
  ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  EXPECT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), -EINVAL);  // already locked
  // Rows are stepped by the stride, not the width: 1 * 6 + 2 = word 8, which At(2, 1) reads back
  // below.
  static_cast<uint32_t*>(buffer.bits)[1 * buffer.stride + 2] = 0x01020304;
  ASSERT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);
  EXPECT_EQ(ANativeWindow_unlockAndPost(window.get()), -EINVAL);  // nothing locked

  auto frames = ndk_standin::PostedFrames(window.get());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].stride, 6);
  EXPECT_EQ(frames[0].pixels.size(), 18u);
  EXPECT_EQ(frames[0].At(2, 1), 0x01020304u);
  // Column 5 lies in the padding, since the picture has columns 0 to 3; this is word 2 * 6 + 5 =
  // 17, the last of the 18.
  EXPECT_EQ(frames[0].At(5, 2), ndk_standin::kStaleWord);
}

TEST(WindowStandIn, InjectedLockFailureHitsOnce) {
  WindowPtr window(ndk_standin::CreateWindow(4, 4));
  ndk_standin::FailNextLock(window.get());
  ANativeWindow_Buffer buffer{};
  EXPECT_LT(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  // The failed lock cleared the flag and left the window unlocked, so a second try succeeds.
  EXPECT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  ANativeWindow_unlockAndPost(window.get());
}

// Two storages take turns between the window and the sink. The window's first one, 18 words, goes
// to the sink at the first post and returns at the second, so the third lock sees it again.
TEST(WindowStandIn, SinkReceivesEachPostAndItsSwappedStorageIsReused) {
  WindowPtr window(ndk_standin::CreateWindow(4, 3, 2));
  std::vector<ndk_standin::PostedFrame> seen;
  std::vector<uint32_t> spare(64, 0);  // not a buffer's size: filled with stale words when used
  const uint32_t* spare_storage = spare.data();
  ndk_standin::SetPostSink(window.get(), [&](ndk_standin::PostedFrame& frame) {
    // Copy before swapping: afterwards the frame holds the other storage, not the picture just
    // posted.
    seen.push_back(frame);
    frame.pixels.swap(spare);
  });

  ANativeWindow_Buffer buffer{};
  ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  static_cast<uint32_t*>(buffer.bits)[0] = 7;
  ASSERT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);
  ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  // Refilling 64 words down to 18 fits the existing capacity, so the vector keeps its address.
  EXPECT_EQ(buffer.bits, spare_storage);  // the sink's storage, refilled with stale words
  EXPECT_EQ(static_cast<uint32_t*>(buffer.bits)[0], ndk_standin::kStaleWord);
  ASSERT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);
  // The first frame's storage, of the right size, comes back holding that frame.
  ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  EXPECT_EQ(static_cast<uint32_t*>(buffer.bits)[0], 7u);
  ASSERT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].At(0, 0), 7u);
  EXPECT_EQ(seen[0].stride, 6);
  EXPECT_TRUE(ndk_standin::PostedFrames(window.get()).empty());  // nothing kept beside the sink

  // A null sink is an empty function, so posts are kept again; the count of one below is this last
  // frame alone.
  ndk_standin::SetPostSink(window.get(), nullptr);
  ASSERT_EQ(ANativeWindow_lock(window.get(), &buffer, nullptr), 0);
  ASSERT_EQ(ANativeWindow_unlockAndPost(window.get()), 0);
  EXPECT_EQ(ndk_standin::PostedFrames(window.get()).size(), 1u);
}

TEST(BitmapStandIn, CppBitmapIsFoundWithoutAJvm) {
  // The stride of 32 bytes is wider than the 5 * 4 = 20 a row needs, so a stride derived from the
  // width would be noticed.
  ndk_standin::Bitmap bitmap(5, 3, ANDROID_BITMAP_FORMAT_RGBA_8888, 32);
  AndroidBitmapInfo info{};
  ASSERT_EQ(AndroidBitmap_getInfo(nullptr, bitmap.handle(), &info), ANDROID_BITMAP_RESULT_SUCCESS);
  EXPECT_EQ(info.width, 5u);
  EXPECT_EQ(info.height, 3u);
  EXPECT_EQ(info.stride, 32u);
  EXPECT_EQ(info.format, ANDROID_BITMAP_FORMAT_RGBA_8888);

  void* pixels = nullptr;
  ASSERT_EQ(AndroidBitmap_lockPixels(nullptr, bitmap.handle(), &pixels), ANDROID_BITMAP_RESULT_SUCCESS);
  EXPECT_EQ(pixels, bitmap.pixels());
  EXPECT_EQ(bitmap.locks(), 1);
  EXPECT_EQ(AndroidBitmap_unlockPixels(nullptr, bitmap.handle()), ANDROID_BITMAP_RESULT_SUCCESS);
  // The count is already back at zero, so a second unlock is refused instead of taking it to -1.
  EXPECT_EQ(AndroidBitmap_unlockPixels(nullptr, bitmap.handle()), ANDROID_BITMAP_RESULT_BAD_PARAMETER);
  EXPECT_EQ(bitmap.locks(), 0);
}

}  // namespace
