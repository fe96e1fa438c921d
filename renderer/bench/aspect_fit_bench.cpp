// Frame scaling on 1920 x 1080 frames, against the peers it must keep up with, in one run:
//   the 1:1 byte-array frame against memcpy of the same rows into a strided buffer;
//   the upscale into a 2560 x 1600 window against libyuv's bilinear ARGBScale of the same
//   rectangle; and the same upscale from a bitmap whose rows are wider than its pixels.
// The 2560 x 1600 window gives scale 4/3, where every fraction is a sixteenth and the scaler takes
// its integer form; the 2304 x 1440 window (scale 6/5) measures the float form against the peer.
// Ratios (ours / peer; lower is better) are printed after the table, by processor time: everything
// here runs on one thread, and on a shared machine the wall clock mostly measures the neighbours.
// The kernel set that ran is printed first: the one this processor would get, or the one named by
// --kernels=NAME (say, generic, to see what a processor without a vector set of its own gets).
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aspect_fit.h"
#include "median_run_reporter.h"
#include "ratio_verdict.h"
#include "scale_rows.h"

namespace {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kWindowWidth = 2560;
constexpr int kWindowHeight = 1600;
constexpr int kUnevenWidth = 2304;
constexpr int kUnevenHeight = 1440;
constexpr int kSameSizeStride = kFrameWidth + 16;  // a window buffer's stride is often a little wider
constexpr int kBitmapStride = kFrameWidth + 8;     // pixels; the bitmap's row bytes / 4
constexpr size_t kPageBytes = 4096;
constexpr size_t kWindowBytes = size_t{kWindowWidth} * kWindowHeight * 4;  // a multiple of the page

struct Frames {
  std::vector<uint8_t> packed;  // rows back to back, as a byte-array frame
  std::vector<uint8_t> bitmap;  // the same content with kBitmapStride pixels per row
  std::vector<uint32_t> same_size =
      std::vector<uint32_t>(static_cast<size_t>(kSameSizeStride) * kFrameHeight);
  // A window's buffers start on a page, as the display's allocations do; a vector's data would
  // start just past its allocation's header instead.
  std::unique_ptr<uint32_t[], decltype(&std::free)> window{
      static_cast<uint32_t*>(std::aligned_alloc(kPageBytes, kWindowBytes)), &std::free};

  Frames()
      : packed(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4),
        bitmap(static_cast<size_t>(kBitmapStride) * kFrameHeight * 4) {
    std::mt19937 random(7);
    for (uint8_t& byte : packed) byte = static_cast<uint8_t>(random());
    for (int y = 0; y < kFrameHeight; ++y) {
      std::memcpy(&bitmap[static_cast<size_t>(y) * kBitmapStride * 4],
                  &packed[static_cast<size_t>(y) * kFrameWidth * 4], kFrameWidth * 4);
    }
  }
};

const renderer::ScaleRowKernels* g_kernels = &renderer::SelectScaleRowKernels();

void Scale(const uint8_t* source, int source_stride, uint32_t* buffer, int buffer_stride,
           const renderer::FitRect& rect) {
  renderer::ScaleIntoWith(*g_kernels, source, kFrameWidth, kFrameHeight, source_stride, buffer, buffer_stride,
                          rect);
}

Frames& TheFrames() {
  static Frames frames;
  return frames;
}

void SameSizeScale(benchmark::State& state) {
  Frames& f = TheFrames();
  renderer::FitRect rect = renderer::AspectFit(kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
  for (auto _ : state) {
    Scale(f.packed.data(), kFrameWidth, f.same_size.data(), kSameSizeStride, rect);
    benchmark::ClobberMemory();
  }
}

void SameSizeMemcpy(benchmark::State& state) {
  Frames& f = TheFrames();
  for (auto _ : state) {
    for (int y = 0; y < kFrameHeight; ++y) {
      std::memcpy(&f.same_size[static_cast<size_t>(y) * kSameSizeStride],
                  &f.packed[static_cast<size_t>(y) * kFrameWidth * 4], kFrameWidth * 4);
    }
    benchmark::ClobberMemory();
  }
}

void Upscale(benchmark::State& state, const uint8_t* source, int source_stride,
             int window_width = kWindowWidth, int window_height = kWindowHeight) {
  Frames& f = TheFrames();
  renderer::FitRect rect = renderer::AspectFit(kFrameWidth, kFrameHeight, window_width, window_height);
  for (auto _ : state) {
    Scale(source, source_stride, f.window.get(), kWindowWidth, rect);
    benchmark::ClobberMemory();
  }
}

void UpscaleByteArray(benchmark::State& state) { Upscale(state, TheFrames().packed.data(), kFrameWidth); }
void UpscaleBitmap(benchmark::State& state) { Upscale(state, TheFrames().bitmap.data(), kBitmapStride); }
void UpscaleUneven(benchmark::State& state) {
  Upscale(state, TheFrames().packed.data(), kFrameWidth, kUnevenWidth, kUnevenHeight);
}

// The same rectangle of the same window: the peer does exactly the drawing our scaler does.
void LibyuvUpscale(benchmark::State& state, int window_width, int window_height) {
  Frames& f = TheFrames();
  renderer::FitRect rect = renderer::AspectFit(kFrameWidth, kFrameHeight, window_width, window_height);
  uint32_t* target = f.window.get() + static_cast<size_t>(rect.y) * kWindowWidth + rect.x;
  for (auto _ : state) {
    libyuv::ARGBScale(f.packed.data(), kFrameWidth * 4, kFrameWidth, kFrameHeight,
                      reinterpret_cast<uint8_t*>(target), kWindowWidth * 4, rect.width, rect.height,
                      libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
  }
}

void UpscaleLibyuv(benchmark::State& state) { LibyuvUpscale(state, kWindowWidth, kWindowHeight); }
void UpscaleUnevenLibyuv(benchmark::State& state) { LibyuvUpscale(state, kUnevenWidth, kUnevenHeight); }

BENCHMARK(SameSizeScale)->Unit(benchmark::kMillisecond);
BENCHMARK(SameSizeMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(UpscaleByteArray)->Unit(benchmark::kMillisecond);
BENCHMARK(UpscaleBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(UpscaleLibyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(UpscaleUneven)->Unit(benchmark::kMillisecond);
BENCHMARK(UpscaleUnevenLibyuv)->Unit(benchmark::kMillisecond);

// Ours / peer by processor time, after the table. The upscales have targets: the integer form at
// most half the peer's time, the float form no more than the peer's. The 1:1 copy is shown for
// comparison only.
void PrintRatio(const kestry::bench::MedianRunReporter& runs, const char* label, const char* ours,
                const char* peer, kestry::bench::Target target) {
  const auto* a = runs.Find(ours);
  const auto* b = runs.Find(peer);
  if (!a || !b) return;  // filtered out of this run
  const double ratio = a->GetAdjustedCPUTime() / b->GetAdjustedCPUTime();
  std::printf("%-26s %6.2fx\n", label, ratio);
  kestry::bench::PrintVerdict(ratio, target);
}

// Takes --kernels=NAME out of the arguments and sets g_kernels; false for a set this processor
// cannot run or does not have.
bool ChooseKernels(int& argc, char** argv, std::string& name) {
  const std::string option = "--kernels=";
  std::vector<renderer::BuiltScaleRowKernels> sets = renderer::BuiltScaleRowKernelSets();
  for (const auto& set : sets) {
    if (set.kernels == g_kernels) name = set.name;
  }
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.compare(0, option.size(), option) != 0) continue;
    name = argument.substr(option.size());
    std::copy(argv + i + 1, argv + argc + 1, argv + i);  // argv[argc] is the terminating null
    --argc;
    auto set = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.name == name; });
    if (set == sets.end() || set->kernels == nullptr) return false;
    g_kernels = set->kernels;
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernels;
  if (!ChooseKernels(argc, argv, kernels)) {
    std::fprintf(stderr, "no kernel set \"%s\" that this processor runs\n", kernels.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("kernel set: %s\n", kernels.c_str());
  kestry::bench::MedianRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ours / peer):\n");
  PrintRatio(reporter, "1:1 kernel / memcpy", "SameSizeScale", "SameSizeMemcpy", kestry::bench::NoTarget());
  PrintRatio(reporter, "kernel / libyuv", "UpscaleByteArray", "UpscaleLibyuv", kestry::bench::AtMost(0.5));
  PrintRatio(reporter, "bitmap path / libyuv", "UpscaleBitmap", "UpscaleLibyuv", kestry::bench::AtMost(0.5));
  PrintRatio(reporter, "float form / libyuv", "UpscaleUneven", "UpscaleUnevenLibyuv",
             kestry::bench::AtMost(1.0));
  benchmark::Shutdown();
  return 0;
}
