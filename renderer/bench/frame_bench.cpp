// What drawing a frame costs against the straightforward way of drawing it: clear the whole
// buffer, pack the byte array into ARGB words in a temporary array, scale the words and unpack
// each pixel again. Both ways are timed alternately in every iteration, so their ratio, printed
// after the table (ours / plain; lower is better), is measured under the same conditions, whatever
// else the machine is doing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "aspect_fit.h"
#include "frame_fill.h"
#include "median_run_reporter.h"
#include "ratio_verdict.h"

namespace renderer {
namespace {

constexpr int c_rowPadding = 64;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Picture(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  return bytes;
}

// The frame as the renderer draws it: the uncovered part cleared, the bytes scaled directly.
void DrawOurs(const std::vector<uint8_t>& source, int sw, int sh, std::vector<uint32_t>& buffer, int bh,
              size_t stride, const FitRect& rect) {
  ClearOutside(buffer.data(), bh, stride, rect);
  ScaleInto(source.data(), sw, sh, static_cast<size_t>(sw), buffer.data(), stride, rect);
}

// The straightforward way; `pack` for byte-array frames, which go through packed words.
void DrawPlain(const std::vector<uint8_t>& source, int sw, int sh, std::vector<uint32_t>& buffer,
               size_t stride, const FitRect& rect, bool pack) {
  std::unique_ptr<uint32_t[]> packed;
  const uint8_t* pixels = source.data();
  if (pack) {
    size_t count = static_cast<size_t>(sw) * sh;
    packed.reset(new uint32_t[count]);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* b = &source[i * 4];
      packed[i] = uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2] | uint32_t{b[3]} << 24;
    }
    pixels = reinterpret_cast<const uint8_t*>(packed.get());
  }
  std::fill(buffer.begin(), buffer.end(), 0u);
  ScaleInto(pixels, sw, sh, static_cast<size_t>(sw), buffer.data(), stride, rect);
  if (!pack) return;
  for (int y = 0; y < rect.height; ++y) {  // ARGB back to the window's byte order
    uint32_t* row = buffer.data() + static_cast<size_t>(rect.y + y) * stride + rect.x;
    for (int x = 0; x < rect.width; ++x)
      row[x] = (row[x] & 0xFF00FF00u) | (row[x] >> 16 & 0xFFu) | (row[x] & 0xFFu) << 16;
  }
}

struct FrameCase {
  const char* name;
  int sw, sh;  // the frame
  int bw, bh;  // the window buffer
  bool byteArray;
};

// A byte-array frame into a buffer of its own size; a bitmap frame scaled up with bars above and
// below; and one scaled down into a portrait window.
constexpr FrameCase c_cases[] = {
    {"ByteArray/1920x1080_into_1920x1080", 1920, 1080, 1920, 1080, true},
    {"Bitmap/1280x720_into_2560x1600", 1280, 720, 2560, 1600, false},
    {"Bitmap/1920x1080_into_1080x1920", 1920, 1080, 1080, 1920, false},
};

void Frame(benchmark::State& state, const FrameCase& c) {
  size_t stride = static_cast<size_t>(c.bw) + c_rowPadding;
  std::vector<uint8_t> source = Picture(c.sw, c.sh);
  std::vector<uint32_t> buffer(stride * c.bh);
  FitRect rect = AspectFit(c.sw, c.sh, c.bw, c.bh);
  Clock::duration plain{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    DrawOurs(source, c.sw, c.sh, buffer, c.bh, stride, rect);
    benchmark::ClobberMemory();
    Clock::time_point middle = Clock::now();
    DrawPlain(source, c.sw, c.sh, buffer, stride, rect, c.byteArray);
    benchmark::ClobberMemory();
    plain += Clock::now() - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  using Ms = std::chrono::duration<double, std::milli>;
  state.counters["plain_ms"] = Ms(plain).count() / static_cast<double>(state.iterations());
}

// Our time per frame (the Time column) over the plain way's (plain_ms). No target is set: the
// ratios show what drawing straight into the window saves, case by case.
void PrintRatios(const kestry::bench::MedianRunReporter& runs) {
  std::printf("\nratios (ours / plain):\n");
  for (const FrameCase& c : c_cases) {
    const auto* run = runs.Find(c.name);
    if (!run) continue;  // filtered out of this run
    const double ratio = run->GetAdjustedRealTime() / run->counters.at("plain_ms").value;
    std::printf("%-34s %6.2fx\n", c.name, ratio);
    kestry::bench::PrintVerdict(ratio, kestry::bench::NoTarget());
  }
}

}  // namespace
}  // namespace renderer

int main(int argc, char** argv) {
  for (const renderer::FrameCase& c : renderer::c_cases) {
    benchmark::RegisterBenchmark(c.name, renderer::Frame, c)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestry::bench::MedianRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  renderer::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
