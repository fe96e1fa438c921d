#pragma once

// Test side of the stand-in native windows. A window lives in memory: tests create one with its
// own size and a row padding (real buffers are often wider than the picture), hand it to the code
// under test directly or through a Java Surface carrying its id, and read back the frames posted.

#include <android/native_window.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace ndk_standin {

// A freshly locked buffer holds this word everywhere, padding included, as real buffers hold
// whatever an earlier frame left: code that must clear a pixel cannot rely on luck.
constexpr uint32_t kStaleWord = 0xDEADBEEF;

struct PostedFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // pixels per row
  int32_t format = 0;
  std::vector<uint32_t> pixels;  // stride * height words, padding included

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
};

// A new window of width x height pixels in RGBA_8888 whose buffers are `row_padding` pixels wider
// in memory than in picture. The caller holds one reference (ANativeWindow_release).
ANativeWindow* CreateWindow(int32_t width, int32_t height, int32_t row_padding = 0);

// The id a Java android.view.Surface carries (its mNativeObject field) to stand for this window.
int64_t WindowId(const ANativeWindow* window);

std::vector<PostedFrame> PostedFrames(const ANativeWindow* window);
int ReferenceCount(const ANativeWindow* window);

// Hands every buffer posted from now on to `sink` instead of keeping it, for a program that shows
// the frames as they come rather than reading them afterwards. The sink runs on the posting thread
// with the window's lock held. It may swap the frame's pixels with storage of its own: the window
// reuses whatever the frame holds afterwards for its next buffer, so a sink that swaps two vectors
// back and forth makes no allocation per frame; storage of the right size is handed out as it is,
// holding an older frame as a real buffer does, and is filled with kStaleWord otherwise. An empty
// sink restores keeping the frames.
using PostSink = std::function<void(PostedFrame& frame)>;
void SetPostSink(ANativeWindow* window, PostSink sink);

// Makes the next ANativeWindow_lock fail with -ENOMEM, as when no buffer can be had.
void FailNextLock(ANativeWindow* window);

}  // namespace ndk_standin
