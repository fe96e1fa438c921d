// What drawing a frame costs against the straightforward way of drawing it: clear the whole
// buffer, pack the byte array into ARGB words in a temporary array, scale the words and unpack
// each pixel again. Both ways are timed alternately in every iteration, so the counter
// `plain/ours` is a ratio measured under the same conditions, whatever else the machine is doing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "aspect_fit.h"
#include "frame_fill.h"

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

// Args: source width and height, buffer width and height, 1 for a byte-array frame.
void Frame(benchmark::State& state) {
  int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  int bw = static_cast<int>(state.range(2)), bh = static_cast<int>(state.range(3));
  bool byte_array = state.range(4) != 0;
  size_t stride = static_cast<size_t>(bw) + c_rowPadding;
  std::vector<uint8_t> source = Picture(sw, sh);
  std::vector<uint32_t> buffer(stride * bh);
  FitRect rect = AspectFit(sw, sh, bw, bh);
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    DrawOurs(source, sw, sh, buffer, bh, stride, rect);
    benchmark::ClobberMemory();
    Clock::time_point middle = Clock::now();
    DrawPlain(source, sw, sh, buffer, stride, rect, byte_array);
    benchmark::ClobberMemory();
    plain += Clock::now() - middle;
    ours += middle - start;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  using Ms = std::chrono::duration<double, std::milli>;
  state.counters["plain_ms"] = Ms(plain).count() / static_cast<double>(state.iterations());
  state.counters["plain/ours"] = Ms(plain).count() / Ms(ours).count();
}

BENCHMARK(Frame)
    ->ArgNames({"sw", "sh", "bw", "bh", "bytes"})
    ->Args({1920, 1080, 1920, 1080, 1})  // byte-array frame: the buffer has the frame's size
    ->Args({1280, 720, 2560, 1600, 0})   // bitmap frame scaled up, bars above and below
    ->Args({1920, 1080, 1080, 1920, 0})  // bitmap frame scaled down into a portrait window
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace renderer

BENCHMARK_MAIN();
