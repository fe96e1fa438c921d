// render-png OUTPUT.png [WINDOW_WIDTH WINDOW_HEIGHT]
//
// Draws 31 frames of a 320 x 180 test pattern through RenderContext into a stand-in window (rows
// padded in memory, as real buffers are), scaled to fit and centred, with the frame-rate overlay
// on, and saves the last frame as a PNG. The frames are timed by a clock that advances 1/60 s per
// frame, so the overlay's line is the same on every run (the rate spans the 29 frame intervals
// from frame 1 to frame 30, hence 62.1 rather than 60.0).

#include <android/bitmap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ndk_standin/bitmap.h"
#include "ndk_standin/window.h"
#include "png_writer.h"
#include "render_context.h"
#include "test_pattern.h"

namespace {

constexpr int c_patternWidth = 320;
constexpr int c_patternHeight = 180;
constexpr int c_frames = 31;
constexpr int c_rowPadding = 32;

int64_t g_now = 0;
int64_t SixtyHertz() { return g_now; }

int Usage() {
  std::fprintf(stderr, "usage: render-png OUTPUT.png [WINDOW_WIDTH WINDOW_HEIGHT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  int width = argc == 4 ? std::atoi(argv[2]) : 1024;
  int height = argc == 4 ? std::atoi(argv[3]) : 600;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return Usage();

  ANativeWindow* window = ndk_standin::CreateWindow(width, height, c_rowPadding);
  ndk_standin::Bitmap bitmap(c_patternWidth, c_patternHeight, ANDROID_BITMAP_FORMAT_RGBA_8888);
  std::vector<uint8_t> pattern = MakeTestPattern(c_patternWidth, c_patternHeight);
  std::memcpy(bitmap.pixels(), pattern.data(), pattern.size());

  ndk_standin::PostedFrame last;
  {
    renderer::RenderContext context(window, SixtyHertz);
    context.width = width;
    context.height = height;
    context.perfOverlayEnabled = true;
    for (int n = 0; n < c_frames; ++n) {
      g_now += 1000000000 / 60;
      context.renderBitmap(nullptr, bitmap.handle());
    }
    auto frames = ndk_standin::PostedFrames(window);
    if (frames.empty()) {
      std::fprintf(stderr, "render-png: no frame was posted\n");
      return 1;
    }
    last = std::move(frames.back());
  }  // the context releases the window
  if (!WritePng(argv[1], last)) return 1;
  std::printf("%s: %dx%d, frame %d\n", argv[1], last.width, last.height, c_frames);
  return 0;
}
