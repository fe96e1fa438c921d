#include "render_context.h"

#include <android/bitmap.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aspect_fit.h"
#include "fake_jni_env.h"
#include "ndk_standin/bitmap.h"
#include "ndk_standin/log_sink.h"
#include "ndk_standin/window.h"
#include "overlay_reader.h"
#include "reference_scale.h"

namespace renderer {
namespace {

using ndk_standin::PostedFrame;

constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 48;
constexpr int kRowPadding = 3;  // every buffer is wider in memory than in picture
// The clock counts nanoseconds; this is one millisecond of it.
constexpr int64_t kMs = 1000000;

// Shared by all tests of the process, so a test must set it before it creates a context of its
// own; the fixture's constructor does so for the common one.
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  // No byte 0xFF, so the picture can never be mistaken for overlay text.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() % 0xFF);
  return bytes;
}

// What a frame must leave in the buffer: the whole buffer cleared, then the source scaled into it,
// pixel by pixel, so that a wrong scaler cannot agree with itself.
std::vector<uint32_t> ExpectedBuffer(const uint8_t* source, int sw, int sh, size_t pitch, int bw, int bh,
                                     size_t stride) {
  // Sized by the stride and not by bw, so that comparing it with a posted frame also covers the
  // padding columns, which must be zero.
  std::vector<uint32_t> expected(stride * bh, 0);
  testing::ReferenceScale(source, sw, sh, pitch, expected.data(), stride, AspectFit(sw, sh, bw, bh));
  return expected;
}

class RenderContextTest : public ::testing::Test {
 protected:
  RenderContextTest() {
    // Set before the context is made, because the first frame's rate is measured from the
    // context's creation.
    g_now = 1000 * kMs;
    window = ndk_standin::CreateWindow(kWindowWidth, kWindowHeight, kRowPadding);
    context = std::make_unique<RenderContext>(window, FakeNow);  // owns the window's reference
  }

  std::vector<PostedFrame> Posted() const { return ndk_standin::PostedFrames(window); }
  // The start and end messages of a good byte frame are expected at error level too, so one helper
  // serves for progress and failures.
  bool Logged(const std::string& text) const {
    return log.Contains(ANDROID_LOG_ERROR, "NativeRenderer", text);
  }

  // The array's length comes from `bytes` alone, which lets a test pass a width and height that do
  // not match it.
  void RenderBytes(const std::vector<uint8_t>& bytes, int width, int height) {
    context->renderByteData(jni.env(), jni.NewArray(bytes), width, height);
  }

  ndk_standin::LogCapture log;
  testing::FakeJniEnv jni;
  ANativeWindow* window = nullptr;
  // Declared last and so destroyed first, while the log capture and the JNI environment still
  // exist.
  std::unique_ptr<RenderContext> context;
};

TEST_F(RenderContextTest, ByteFrameBytesReachTheWindowUnchanged) {
  std::vector<uint8_t> bytes;
  // Four different values, so that swapped channels would show.
  for (int i = 0; i < 7 * 5; ++i) bytes.insert(bytes.end(), {0x11, 0x22, 0x33, 0x44});
  RenderBytes(bytes, 7, 5);

  auto frames = Posted();
  ASSERT_EQ(frames.size(), 1u);
  const PostedFrame& frame = frames[0];
  EXPECT_EQ(frame.width, 7);  // the buffer follows the frame
  EXPECT_EQ(frame.height, 5);
  EXPECT_EQ(frame.format, WINDOW_FORMAT_RGBA_8888);
  for (int y = 0; y < 5; ++y) {
    // Runs to the stride, 7 + 3 = 10 columns, and not just to the width.
    for (int x = 0; x < frame.stride; ++x) {
      uint8_t pixel[4];
      // Copying the word out compares bytes in memory order, whatever the machine's endianness.
      std::memcpy(pixel, &frame.pixels[static_cast<size_t>(y) * frame.stride + x], 4);
      std::vector<uint8_t> got(pixel, pixel + 4);
      std::vector<uint8_t> want =
          x < 7 ? std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44} : std::vector<uint8_t>(4, 0);
      ASSERT_EQ(got, want) << "at " << x << "," << y;  // padding is cleared too
    }
  }
  EXPECT_TRUE(Logged("renderByteData start width: 7 , height: 5"));
  EXPECT_TRUE(Logged("renderByteData end"));
  EXPECT_EQ(context->frameCount, 1);
  EXPECT_EQ(jni.outstanding_elements(), 0u);
  // One release, with JNI_ABORT: the elements were only read, so nothing needs copying back into
  // the Java array.
  EXPECT_EQ(jni.release_modes(), std::vector<jint>{JNI_ABORT});
}

TEST_F(RenderContextTest, ByteFrameIsCopiedExactly) {
  std::vector<uint8_t> bytes = RandomBytes(13 * 9 * 4, 1);
  RenderBytes(bytes, 13, 9);
  auto frames = Posted();
  ASSERT_EQ(frames.size(), 1u);
  // The buffer takes the frame's size, so the scale is 1, all fractions are 0 and each source
  // pixel must come out as it went in. The source pitch is 13 pixels, the buffer's stride 16.
  EXPECT_EQ(frames[0].pixels, ExpectedBuffer(bytes.data(), 13, 9, 13, 13, 9, 13 + kRowPadding));
}

TEST_F(RenderContextTest, ResizeHasNoEffectOnByteFrames) {
  // These fields set the buffer size for bitmaps; a byte frame brings its own size and must ignore
  // them.
  context->width = 200;
  context->height = 200;
  RenderBytes(RandomBytes(10 * 6 * 4, 2), 10, 6);
  auto frames = Posted();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 10);
  EXPECT_EQ(frames[0].height, 6);
}

TEST_F(RenderContextTest, EmptyByteFramesClearTheWholeBuffer) {
  // 0 x 0 asks for the window's own size; 0 x 5 is refused by the window, which keeps its own.
  // Either way there is nothing to scale: no infinite or NaN scale reaches an int.
  for (int height : {0, 5}) {
    SCOPED_TRACE(height);
    RenderBytes({}, 0, height);
  }
  auto frames = Posted();
  ASSERT_EQ(frames.size(), 2u);
  for (const PostedFrame& frame : frames) {
    EXPECT_EQ(frame.width, kWindowWidth);
    EXPECT_EQ(frame.height, kWindowHeight);
    EXPECT_EQ(frame.pixels, std::vector<uint32_t>(frame.pixels.size(), 0u));
  }
  // A frame with no picture is still posted, and so it counts.
  EXPECT_EQ(context->frameCount, 2);
}

TEST_F(RenderContextTest, EmptyFrameShowsOnlyTheOverlay) {
  context->perfOverlayEnabled = true;
  RenderBytes({}, 0, 0);
  auto frames = Posted();
  ASSERT_EQ(frames.size(), 1u);
  const PostedFrame& frame = frames[0];
  // The line shows the context's width field, still 0, beside the buffer's real height, 48. Its 32
  // characters end at column 327 and its rows at 45, so all of it fits in the 400 x 48 window.
  EXPECT_EQ(testing::ReadOverlayLine(frame.pixels.data(), frame.stride, frame.stride, frame.height),
            "FPS: 0.0 | Frames: 0 | Res: 0x48");
  // Counted because an all-black frame would also pass the loop below.
  size_t white = 0;
  for (uint32_t pixel : frame.pixels) {
    ASSERT_TRUE(pixel == 0 || pixel == 0xFFFFFFFFu);
    white += pixel != 0;
  }
  EXPECT_GT(white, 0u);
}

struct InvalidSizeCase {
  size_t length;
  int width, height;
  const char* message;
};

// The first row is one byte short of 10 * 10 * 4 = 400. In the two negative rows the product
// equals the array's length, so only a check of the sign can refuse them.
constexpr InvalidSizeCase kInvalidSizes[] = {
    {399, 10, 10, "Invalid byte array size: 399 : 10 : 10"},
    {16, -1, -4, "Invalid byte array size: 16 : -1 : -4"},  // product 16, but negative
    {0, -3, 0, "Invalid byte array size: 0 : -3 : 0"},
    {0, 65536, 65536, "Invalid byte array size: 0 : 65536 : 65536"},    // 2^34 wraps to 0 in 32 bits
    {0, 0x40000000, 1, "Invalid byte array size: 0 : 1073741824 : 1"},  // 2^32 wraps to 0
    {4, 0x40000001, 1, "Invalid byte array size: 4 : 1073741825 : 1"},  // wraps to 4
};

TEST_F(RenderContextTest, MismatchedByteArraySizesAreRefused) {
  for (const InvalidSizeCase& c : kInvalidSizes) {
    SCOPED_TRACE(c.message);
    RenderBytes(std::vector<uint8_t>(c.length), c.width, c.height);
    // The log is not cleared between cases; this works because no two messages are alike.
    EXPECT_TRUE(Logged(c.message));
  }
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(context->frameCount, 0);
  EXPECT_EQ(jni.outstanding_elements(), 0u);
  EXPECT_FALSE(Logged("renderByteData end"));
}

TEST_F(RenderContextTest, ByteFrameWithoutABufferGivesEverythingBack) {
  // The array elements are already held when the window lock fails, so this path has to release
  // them itself, as the single JNI_ABORT below confirms.
  ndk_standin::FailNextLock(window);
  RenderBytes(RandomBytes(16, 3), 2, 2);
  EXPECT_TRUE(Logged("Failed to lock window"));
  EXPECT_FALSE(Logged("renderByteData end"));
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(context->frameCount, 0);
  EXPECT_EQ(jni.outstanding_elements(), 0u);
  EXPECT_EQ(jni.release_modes(), std::vector<jint>{JNI_ABORT});
}

TEST_F(RenderContextTest, ByteArrayElementsThatCannotBeHadEndTheFrame) {
  // The array has the right length, 2 * 2 * 4 = 16, so the call passes the size check and gets as
  // far as asking for the elements.
  jni.set_fail_elements(true);
  RenderBytes(RandomBytes(16, 4), 2, 2);
  EXPECT_TRUE(Logged("Failed to get byte array elements"));
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(context->frameCount, 0);
}

TEST_F(RenderContextTest, MissingInputsEndTheCallSilently) {
  context->renderByteData(jni.env(), nullptr, 1, 1);
  context->renderBitmap(jni.env(), nullptr);
  // The bitmap and the array given to this context are valid, so the null window alone must stop
  // both calls.
  RenderContext windowless(nullptr, FakeNow);
  ndk_standin::Bitmap bitmap(2, 2, ANDROID_BITMAP_FORMAT_RGBA_8888);
  windowless.renderBitmap(jni.env(), bitmap.handle());
  windowless.renderByteData(jni.env(), jni.NewArray(std::vector<uint8_t>(16)), 2, 2);
  // No record at all, not even the start message, so these checks have to come before any logging.
  EXPECT_TRUE(log.Records().empty());
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(windowless.frameCount, 0);
}

TEST_F(RenderContextTest, BitmapIsFittedIntoTheResizedBuffer) {
  // 100 x 50 into 200 x 200: scale 2, image 200 x 100 at (0, 50), bars of 50 rows above and below.
  // The bitmap's rows carry 16 bytes of padding of their own.
  ndk_standin::Bitmap bitmap(100, 50, ANDROID_BITMAP_FORMAT_RGBA_8888, 100 * 4 + 16);
  // Fills the row padding with random bytes as well: a scaler that took the stride for the width
  // would draw them and differ from the expected picture.
  std::vector<uint8_t> content = RandomBytes(bitmap.stride() * bitmap.height(), 5);
  std::memcpy(bitmap.pixels(), content.data(), content.size());
  context->width = 200;
  context->height = 200;
  context->renderBitmap(jni.env(), bitmap.handle());

  auto frames = Posted();
  ASSERT_EQ(frames.size(), 1u);
  const PostedFrame& frame = frames[0];
  ASSERT_EQ(frame.width, 200);
  ASSERT_EQ(frame.height, 200);
  // The source pitch is in pixels: (100 * 4 + 16) / 4 = 104.
  EXPECT_EQ(frame.pixels, ExpectedBuffer(content.data(), 100, 50, 104, 200, 200, 200 + kRowPadding));
  // The first and last row of each bar; 49 and 150 border the image, which covers rows 50 to 149.
  for (int y : {0, 49, 150, 199}) {
    for (int x = 0; x < frame.stride; ++x) ASSERT_EQ(frame.At(x, y), 0u) << x << "," << y;
  }
  EXPECT_NE(frame.At(0, 50), 0u);
  EXPECT_EQ(bitmap.locks(), 0);
  EXPECT_EQ(context->frameCount, 1);
}

TEST_F(RenderContextTest, BitmapUsesTheWindowSizeUntilResized) {
  // 16 x 16 into 400 x 48: scale 3, a 48 x 48 image at (176, 0), every fraction a sixteenth.
  // 30 x 20: scale 2.4, a 72 x 48 image at (164, 0), fractions in twelfths.
  const int sizes[][2] = {{16, 16}, {30, 20}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    ndk_standin::Bitmap bitmap(width, height, ANDROID_BITMAP_FORMAT_RGBA_8888);
    // The width doubles as the seed, so the two pictures differ.
    std::vector<uint8_t> content = RandomBytes(static_cast<size_t>(width) * height * 4, width);
    std::memcpy(bitmap.pixels(), content.data(), content.size());
    context->renderBitmap(jni.env(), bitmap.handle());
    auto frames = Posted();
    ASSERT_FALSE(frames.empty());
    // Posted frames pile up over the loop, so only the last one belongs to this size.
    EXPECT_EQ(frames.back().pixels, ExpectedBuffer(content.data(), width, height, width, kWindowWidth,
                                                   kWindowHeight, kWindowWidth + kRowPadding));
  }
}

// A stride below the width would have every row but the last overlap the next, and the last run
// past the pixels (8 x 8 with a stride of 16 bytes: 224 bytes too far).
TEST_F(RenderContextTest, BitmapRowsNarrowerThanTheImageAreRefused) {
  // Half a row, and one byte less than the 8 * 4 = 32 that a row needs.
  for (uint32_t stride : {16u, 31u}) {
    SCOPED_TRACE(stride);
    ndk_standin::Bitmap bitmap(8, 8, ANDROID_BITMAP_FORMAT_RGBA_8888, stride);
    // Cleared so that the count of one record below covers this call alone.
    log.Clear();
    context->renderBitmap(jni.env(), bitmap.handle());
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_TRUE(Logged("renderBitmap: stride " + std::to_string(stride) +
                       " is less than 4 bytes for each of 8 pixels"));
    EXPECT_EQ(bitmap.locks(), 0);
  }
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(context->frameCount, 0);
}

// Each flag makes one step fail; the format case needs none, since the format itself is refused.
struct BitmapFailureCase {
  const char* message;
  int32_t format;
  bool fail_info, fail_lock, fail_window;
};

constexpr BitmapFailureCase kBitmapFailures[] = {
    {"Unsupported bitmap format: 4", ANDROID_BITMAP_FORMAT_RGB_565, false, false, false},
    {"Failed to get bitmap info", ANDROID_BITMAP_FORMAT_RGBA_8888, true, false, false},
    {"Failed to lock bitmap pixels", ANDROID_BITMAP_FORMAT_RGBA_8888, false, true, false},
    {"Failed to lock window", ANDROID_BITMAP_FORMAT_RGBA_8888, false, false, true},
};

TEST_F(RenderContextTest, FailedBitmapFramesPostNothingAndUnlockTheBitmap) {
  for (const BitmapFailureCase& c : kBitmapFailures) {
    SCOPED_TRACE(c.message);
    ndk_standin::Bitmap bitmap(8, 8, c.format);
    bitmap.set_fail_info(c.fail_info);
    bitmap.set_fail_lock(c.fail_lock);
    // Only the next lock fails, so this is armed inside the loop, right before the call it is
    // meant for.
    if (c.fail_window) ndk_standin::FailNextLock(window);
    log.Clear();
    context->renderBitmap(jni.env(), bitmap.handle());
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_TRUE(Logged(c.message));
    // Must be 0 whether the call stopped before the bitmap was locked or after it, as when the
    // window gives no buffer.
    EXPECT_EQ(bitmap.locks(), 0);
  }
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(context->frameCount, 0);
}

struct RateCase {
  const char* name;
  int64_t first_frame_after;  // ns from creation to frame 1
  int64_t thirtieth_after;    // ns from frame 1 to frame 30
  double fps_after_first;
  double fps_after_thirtieth;
};

// The expected rate is 30 * 1000 divided by the whole milliseconds elapsed, on the first frame
// too: 5 ms gives 6000, and 2.999999 ms counts as 2 and gives 15000. When no whole millisecond has
// passed, the rate is 60.
constexpr RateCase kRateCases[] = {
    {"30 frames in 990 ms", 5 * kMs, 990 * kMs, 6000.0, 30000.0 / 990},
    {"under a millisecond", kMs / 2, kMs - 1, 60.0, 60.0},
    {"exactly a millisecond", 2 * kMs + 999999, kMs, 15000.0, 30000.0},
    {"partial milliseconds are dropped", 1999999, 1000 * kMs + 999999, 30000.0, 30.0},
};

// The rate is renewed on the first frame and then on every 30th; frames between leave it.
TEST_F(RenderContextTest, FrameRateFollowsTheClock) {
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(c.name);
    g_now = 0;
    // Created with no window, then lent the fixture's, because a context owns the reference it
    // holds and this one already has an owner.
    RenderContext rate_context(nullptr, FakeNow);
    rate_context.window = window;  // borrowed: given back before the context goes
    std::vector<uint8_t> pixel(4, 1);
    auto frame = [&] { rate_context.renderByteData(jni.env(), jni.NewArray(pixel), 1, 1); };

    g_now = c.first_frame_after;
    frame();
    EXPECT_EQ(rate_context.frameCount, 1);
    EXPECT_DOUBLE_EQ(rate_context.currentFps, c.fps_after_first);
    // The time is kept in full nanoseconds; only the elapsed time is cut to milliseconds.
    EXPECT_EQ(rate_context.lastFpsTime, c.first_frame_after);
    int64_t first = g_now;
    // Frames 2 to 29 move the clock by 28 ms in all, so a rate renewed too early would show in the
    // check after the loop.
    for (int n = 2; n < 30; ++n) {
      g_now += kMs;
      frame();
    }
    EXPECT_DOUBLE_EQ(rate_context.currentFps, c.fps_after_first);
    // Counted from frame 1, not from the loop's last step, so the clock can go back, as with kMs -
    // 1. That does no harm as long as the frames between leave lastFpsTime alone.
    g_now = first + c.thirtieth_after;
    frame();
    EXPECT_EQ(rate_context.frameCount, 30);
    EXPECT_DOUBLE_EQ(rate_context.currentFps, c.fps_after_thirtieth);
    EXPECT_EQ(rate_context.lastFpsTime, g_now);
    // Without this both contexts would release the same window. The checks above are EXPECT and
    // not ASSERT for that reason too: an early return would skip this line.
    rate_context.window = nullptr;
  }
}

TEST_F(RenderContextTest, OverlayShowsTheStateBeforeTheFrameIsCounted) {
  context->perfOverlayEnabled = true;
  // Only the text shows this width; the byte frames still make the buffer 400 x 60.
  context->width = 1920;
  std::vector<uint8_t> dark(400 * 60 * 4, 0x20);
  // 990 ms from creation to frame 1 make the rate 30000 / 990 = 30.3, which is first seen on the
  // second frame.
  g_now += 990 * kMs;
  // The clock stands still from here on, so the renewal on frame 30 finds 0 ms elapsed and sets
  // 60. Since a frame is drawn before it is counted, it takes a 31st to show that.
  for (int n = 0; n < 31; ++n) RenderBytes(dark, 400, 60);
  auto frames = Posted();
  ASSERT_EQ(frames.size(), 31u);
  auto line = [](const PostedFrame& f) {
    // Passing the stride as the width reads the padding columns too; they are black and add no
    // text.
    return testing::ReadOverlayLine(f.pixels.data(), f.stride, f.stride, f.height);
  };
  EXPECT_EQ(line(frames[0]), "FPS: 0.0 | Frames: 0 | Res: 1920x60");
  EXPECT_EQ(line(frames[1]), "FPS: 30.3 | Frames: 1 | Res: 1920x60");
  EXPECT_EQ(line(frames[30]), "FPS: 60.0 | Frames: 30 | Res: 1920x60");
  // Between the strokes the picture stays.
  EXPECT_EQ(frames[0].At(13, 36), 0x20202020u);
}

}  // namespace
}  // namespace renderer
