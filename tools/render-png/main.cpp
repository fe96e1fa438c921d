// render-png OUTPUT.png [WINDOW_WIDTH WINDOW_HEIGHT]
//
// Draws 31 frames of a 320 x 180 test pattern through RenderContext into a stand-in window (rows
// padded in memory, as real buffers are), scaled to fit and centred, with the frame-rate overlay
// on, and saves the last frame as a PNG. The frames are timed by a clock that advances 1/60 s per
// frame, so the overlay's line is the same on every run (the rate spans the 29 frame intervals
// from frame 1 to frame 30, hence 62.1 rather than 60.0). The overlay counts the frames posted
// before the one it is drawn on, so the saved frame reads "Frames: 30"; the tool prints that line
// as it is drawn, and says where the window cuts it or a transparent bar hides it.

#include <android/bitmap.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ndk_standin/bitmap.h"
#include "ndk_standin/window.h"
#include "overlay_notes.h"
#include "perf_overlay.h"
#include "png_writer.h"
#include "render_context.h"
#include "test_pattern.h"

namespace {

constexpr int c_patternWidth = 320;
constexpr int c_patternHeight = 180;
constexpr int c_frames = 31;
constexpr int c_rowPadding = 32;
constexpr int c_maxWindowSide = 8192;

int64_t g_now = 0;
int64_t SixtyHertz() { return g_now; }

int Usage() {
  std::fprintf(stderr, "usage: render-png OUTPUT.png [WINDOW_WIDTH WINDOW_HEIGHT]\n");
  return 2;
}

// A window side given on the command line: a whole number of pixels, or 0 when it is none.
int WindowSide(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > c_maxWindowSide) return 0;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  int width = argc == 4 ? WindowSide(argv[2]) : 1024;
  int height = argc == 4 ? WindowSide(argv[3]) : 600;
  if (width == 0 || height == 0) {
    std::fprintf(stderr,
                 "render-png: the window's width and height are whole numbers from 1 to %d, not %s x %s\n",
                 c_maxWindowSide, argv[2], argv[3]);
    return 2;
  }

  ANativeWindow* window = ndk_standin::CreateWindow(width, height, c_rowPadding);
  ndk_standin::Bitmap bitmap(c_patternWidth, c_patternHeight, ANDROID_BITMAP_FORMAT_RGBA_8888);
  std::vector<uint8_t> pattern = MakeTestPattern(c_patternWidth, c_patternHeight);
  std::memcpy(bitmap.pixels(), pattern.data(), pattern.size());

  ndk_standin::PostedFrame last;
  double lastFps = 0;
  int64_t framesBeforeLast = 0;
  {
    renderer::RenderContext context(window, SixtyHertz);
    context.width = width;
    context.height = height;
    context.perfOverlayEnabled = true;
    for (int n = 0; n < c_frames; ++n) {
      g_now += 1000000000 / 60;
      // What the overlay of the frame about to be drawn shows.
      lastFps = context.currentFps;
      framesBeforeLast = context.frameCount;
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
  const std::string overlay = renderer::PerfOverlayText(lastFps, framesBeforeLast, width, last.height);
  std::printf("%s: %dx%d, overlay \"%s\"\n", argv[1], last.width, last.height, overlay.c_str());
  for (const std::string& note : OverlayNotes(overlay, last)) std::printf("  %s\n", note.c_str());
  return 0;
}
