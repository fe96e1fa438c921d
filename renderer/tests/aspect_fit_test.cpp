#include "aspect_fit.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "reference_scale.h"
#include "scale_rows.h"

namespace renderer {
namespace {

using testing::ReferenceScale;

struct FitCase {
  int source_width, source_height, buffer_width, buffer_height;
  FitRect expected;
};

constexpr FitCase kFitCases[] = {
    {100, 50, 200, 200, {0, 50, 200, 100, 2.0f}},
    {1920, 1080, 2560, 1600, {0, 80, 2560, 1440, 2560.0f / 1920.0f}},
    {800, 1280, 1280, 800, {390, 0, 500, 800, 0.625f}},
    {1, 1, 1, 1, {0, 0, 1, 1, 1.0f}},
    {640, 480, 640, 480, {0, 0, 640, 480, 1.0f}},
    {0, 0, 100, 100, {}},
    {10, 10, 0, 5, {}},
    {-3, 10, 100, 100, {}},
};

TEST(AspectFit, CentresTheScaledImage) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(::testing::Message() << c.source_width << "x" << c.source_height << " into "
                                      << c.buffer_width << "x" << c.buffer_height);
    FitRect rect = AspectFit(c.source_width, c.source_height, c.buffer_width, c.buffer_height);
    EXPECT_EQ(rect.x, c.expected.x);
    EXPECT_EQ(rect.y, c.expected.y);
    EXPECT_EQ(rect.width, c.expected.width);
    EXPECT_EQ(rect.height, c.expected.height);
    EXPECT_EQ(rect.scale, c.expected.scale);
  }
}

struct ScaleCase {
  const char* what;
  int source_width, source_height, source_stride;  // stride in pixels
  int buffer_width, buffer_height, buffer_stride;
};

constexpr ScaleCase kScaleCases[] = {
    {"twice the size, centred vertically", 100, 50, 100, 200, 200, 200},
    {"one to one", 33, 17, 33, 33, 17, 33},
    {"one to one with wider strides", 33, 17, 41, 33, 17, 40},
    {"a single pixel", 1, 1, 1, 1, 1, 1},
    {"a single pixel blown up", 1, 1, 3, 5, 3, 8},
    {"down to a single pixel", 5, 3, 5, 1, 1, 1},
    {"small upscale with odd sizes", 3, 2, 3, 7, 5, 7},
    {"odd sizes up, both strides wider", 17, 13, 19, 31, 29, 35},
    {"odd sizes down", 37, 23, 37, 10, 9, 11},
    {"far down: columns too sparse for a window", 640, 480, 650, 100, 77, 100},
    {"far up", 8, 6, 8, 640, 480, 640},
    {"a wide strip", 1000, 1, 1000, 40, 40, 40},
    {"a tall strip", 1, 700, 2, 30, 30, 30},
    {"wider than a vector block, not a multiple of it", 45, 21, 45, 67, 40, 67},
    {"upscale of a full frame", 1920, 1080, 1920, 2560, 1600, 2560},
    {"downscale of a full frame", 1920, 1080, 1936, 1280, 800, 1280},
    {"half size", 64, 48, 64, 32, 24, 32},
    {"an upscale off the sixteenths", 300, 170, 300, 361, 250, 361},
    {"slightly up: eight columns span more than eight pixels", 100, 50, 100, 107, 60, 110},
    {"the right edge inside a block, sixteenths", 21, 9, 21, 42, 18, 42},
    {"the right edge inside a block, off the sixteenths", 21, 9, 23, 25, 11, 25},
    {"the 6/5 ratio", 1920, 1080, 1920, 2304, 1440, 2560},
};

// Every set of row kernels built for this processor family is held to the reference, whichever
// one the dispatcher picks here; a set this processor cannot run is reported as skipped.
class KernelSet : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    for (const auto& set : BuiltScaleRowKernelSets()) {
      if (set.name == GetParam()) kernels = set.kernels;
    }
    if (kernels == nullptr) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " kernels";
  }
  const ScaleRowKernels* kernels = nullptr;
};

std::vector<std::string> BuiltSetNames() {
  std::vector<std::string> names;
  for (const auto& set : BuiltScaleRowKernelSets()) names.push_back(set.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Built, KernelSet, ::testing::ValuesIn(BuiltSetNames()),
                         [](const auto& info) { return info.param; });

constexpr uint32_t kUntouched = 0xA5C3E1F7u;

// Where two buffers of a few million pixels first differ, instead of printing them whole.
std::string FirstDifference(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected,
                            size_t stride) {
  auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (a == actual.end()) return "";
  size_t at = static_cast<size_t>(a - actual.begin());
  char text[96];
  std::snprintf(text, sizeof text, "pixel (%zu, %zu) is %08X, expected %08X", at % stride, at / stride, *a,
                *e);
  return text;
}

TEST_P(KernelSet, MatchesTheReferenceByteForByte) {
  std::mt19937 random(20260);
  for (const ScaleCase& c : kScaleCases) {
    std::vector<uint8_t> source(static_cast<size_t>(c.source_stride) * c.source_height * 4);
    for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
    FitRect rect = AspectFit(c.source_width, c.source_height, c.buffer_width, c.buffer_height);
    std::vector<uint32_t> expected(static_cast<size_t>(c.buffer_stride) * c.buffer_height, kUntouched);
    ReferenceScale(source.data(), c.source_width, c.source_height, c.source_stride, expected.data(),
                   c.buffer_stride, rect);
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> buffer(expected.size(), kUntouched);
    ScaleIntoWith(*kernels, source.data(), c.source_width, c.source_height, c.source_stride, buffer.data(),
                  c.buffer_stride, rect);
    // Whole buffers, so that a stray write outside the rectangle shows too.
    ASSERT_EQ(FirstDifference(buffer, expected, c.buffer_stride), "");
  }
}

// Every output width up to a few vector blocks: each way a row can end inside a block.
TEST_P(KernelSet, MatchesTheReferenceAtEveryNarrowWidth) {
  std::mt19937 random(7);
  std::vector<uint8_t> source(7 * 5 * 4);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
  for (int width = 1; width <= 40; ++width) {
    SCOPED_TRACE(width);
    FitRect rect = AspectFit(7, 5, width, 40);
    size_t stride = static_cast<size_t>(width) + 1;
    std::vector<uint32_t> expected(stride * 40, kUntouched), buffer(stride * 40, kUntouched);
    ReferenceScale(source.data(), 7, 5, 7, expected.data(), stride, rect);
    ScaleIntoWith(*kernels, source.data(), 7, 5, 7, buffer.data(), stride, rect);
    ASSERT_EQ(FirstDifference(buffer, expected, stride), "");
  }
}

// Lanes 209 and 8 at fx = 1/3: 209 * (2/3) + 8 * (1/3) rounds to exactly 75 step by step, while a
// fused multiply-add keeps the low bits of the first product and lands just below 75, which
// truncates to 74. A scaler (or a build of it) that fuses cannot pass this.
TEST_P(KernelSet, RoundsEveryOperationWithoutFusing) {
  const uint8_t source[] = {209, 209, 209, 209, 8, 8, 8, 8};
  FitRect rect = AspectFit(2, 1, 3, 2);
  ASSERT_EQ(rect.scale, 1.5f);
  float fx = 1.0f / 1.5f;
  float fused = std::fma(209.0f, 1 - fx, 8.0f * fx);
  ASSERT_EQ(static_cast<int>(fused), 74) << "the case no longer tells fused from separate operations";
  uint32_t buffer[6] = {};
  ScaleIntoWith(*kernels, source, 2, 1, 2, buffer, 3, rect);
  EXPECT_EQ(buffer[1], 0x4B4B4B4Bu);  // 75 in every lane
}

TEST(ScaleInto, SameSizeLeavesTheBytesAsTheyWere) {
  std::vector<uint8_t> source(20 * 7 * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0x11 * (i % 4 + 1));
  std::vector<uint32_t> buffer(20 * 7);
  ScaleInto(source.data(), 20, 7, 20, buffer.data(), 20, AspectFit(20, 7, 20, 7));
  for (uint32_t pixel : buffer) ASSERT_EQ(pixel, 0x44332211u);
}

TEST(ScaleInto, DrawsNothingForEmptyOrInvalidInput) {
  const uint8_t source[4 * 4 * 4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    const uint8_t* source;
    int width, height;
    FitRect rect;
  } cases[] = {
      {"no source", nullptr, 4, 4, {0, 0, 4, 4, 1.0f}},
      {"empty source", source, 0, 4, {0, 0, 4, 4, 1.0f}},
      {"empty rectangle", source, 4, 4, AspectFit(4, 4, 0, 0)},
      {"no height", source, 4, 4, {0, 0, 4, 0, 1.0f}},
      {"zero scale", source, 4, 4, {0, 0, 4, 4, 0.0f}},
      {"infinite scale", source, 4, 4, {0, 0, 4, 4, INFINITY}},
      {"NaN scale", source, 4, 4, {0, 0, 4, 4, NAN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> buffer(16, kUntouched);
    ScaleInto(c.source, c.width, c.height, 4, buffer.data(), 4, c.rect);
    EXPECT_EQ(buffer, std::vector<uint32_t>(16, kUntouched));
  }
}

// `bytes` of memory against an inaccessible page, right before its first byte or right after its
// last, so that a read past that edge faults whatever instruction makes it: the sanitizers do not
// see masked loads or gathers.
class GuardedBytes {
 public:
  enum class Edge { Start, End };

  GuardedBytes(size_t bytes, Edge edge)
      : m_page(static_cast<size_t>(getpagesize())),
        m_length(((bytes + m_page - 1) / m_page + 2) * m_page),
        m_mapping(static_cast<uint8_t*>(
            mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
    if (m_mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    uint8_t* last_page = m_mapping + m_length - m_page;
    if (mprotect(m_mapping, m_page, PROT_NONE) != 0 || mprotect(last_page, m_page, PROT_NONE) != 0) {
      munmap(m_mapping, m_length);
      throw std::system_error(errno, std::generic_category(), "mprotect");
    }
    m_data = edge == Edge::Start ? m_mapping + m_page : last_page - bytes;
  }
  ~GuardedBytes() { munmap(m_mapping, m_length); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return m_data; }

 private:
  size_t m_page;
  size_t m_length;
  uint8_t* m_mapping;
  uint8_t* m_data;
};

// A rectangle bigger than the fit of the source would make the formula read past the source's
// edges; the scaler repeats the edge pixels instead. The source ends where its last row's last
// pixel ends (a stride wider than the row leaves no padding after it), and lies against an
// inaccessible page on the side the case names, so a stray read ends the test with SIGSEGV.
TEST_P(KernelSet, NeverReadsOutsideTheSource) {
  struct Case {
    int width, height, stride;  // stride in pixels
    float scale;                // of a 40 x 40 rectangle, more than the source fills
  } const cases[] = {
      {3, 2, 3, 1.0f},   {3, 2, 3, 2.0f},    {3, 2, 3, 1.5f},     // sixteenths, sixteenths, floats
      {21, 9, 21, 1.0f}, {21, 9, 21, 1.6f},  {21, 9, 21, 1.75f},  // rows end inside a vector block
      {21, 9, 23, 1.6f}, {21, 9, 23, 1.75f},
  };
  for (const Case& c : cases) {
    const size_t pixels = static_cast<size_t>(c.stride) * (c.height - 1) + c.width;
    for (auto edge : {GuardedBytes::Edge::Start, GuardedBytes::Edge::End}) {
      SCOPED_TRACE(::testing::Message()
                   << c.width << "x" << c.height << " stride " << c.stride << " at " << c.scale
                   << (edge == GuardedBytes::Edge::Start ? ", start" : ", end") << " against the page");
      GuardedBytes source(pixels * 4, edge);
      for (size_t i = 0; i < pixels * 4; ++i) source.data()[i] = static_cast<uint8_t>(i * 7 + 1);
      uint32_t first, last;
      std::memcpy(&first, source.data(), 4);
      std::memcpy(&last, source.data() + (pixels - 1) * 4, 4);
      std::vector<uint32_t> buffer(40 * 40, kUntouched);
      ScaleIntoWith(*kernels, source.data(), c.width, c.height, c.stride, buffer.data(), 40,
                    FitRect{0, 0, 40, 40, c.scale});
      EXPECT_EQ(buffer[0], first);
      EXPECT_EQ(buffer[39 * 40 + 39], last) << "the bottom right pixel, repeated";
    }
  }
}

// The integer form on sixteenths must equal the float arithmetic exactly, not just after
// truncation: every channel pair at every fraction for the horizontal step, and for the vertical
// step every H0 against a spread of H1 (all of them would take minutes under an emulator).
TEST(SixteenthsForm, HorizontalStepIsExactForEveryChannelPair) {
  for (int b = 0; b <= 16; ++b) {
    float fx = static_cast<float>(b) / 16.0f;
    for (int c0 = 0; c0 < 256; ++c0) {
      for (int c1 = 0; c1 < 256; ++c1) {
        float h = static_cast<float>(c0) * (1 - fx) + static_cast<float>(c1) * fx;
        ASSERT_EQ(h * 16.0f, static_cast<float>(c0 * (16 - b) + c1 * b))
            << c0 << " " << c1 << " at " << b << "/16";
      }
    }
  }
}

TEST(SixteenthsForm, VerticalStepIsExactForEveryUpperRow) {
  constexpr int kLargestH = 255 * 16;
  for (int d = 0; d <= 16; ++d) {
    float fy = static_cast<float>(d) / 16.0f;
    for (int h0 = 0; h0 <= kLargestH; ++h0) {
      for (int h1 = 0; h1 <= kLargestH; h1 += 17) {
        float value = static_cast<float>(h0) / 16.0f * (1 - fy) + static_cast<float>(h1) / 16.0f * fy;
        ASSERT_EQ(value * 256.0f, static_cast<float>(h0 * (16 - d) + h1 * d))
            << h0 << " " << h1 << " at " << d << "/16";
      }
    }
  }
}

// Where fx is a whole number of 2^-15, the horizontal step is an integer multiply-add: every
// channel pair at a spread of such fractions, up to the largest (which needs all 15 bits).
TEST(WholeScaledForm, HorizontalStepIsExactForEveryChannelPair) {
  constexpr int kOne = 1 << 15;
  for (int b = 0; b < kOne; b += b < kOne - 64 ? 257 : 1) {
    float fx = static_cast<float>(b) / kOne;
    for (int c0 = 0; c0 < 256; ++c0) {
      for (int c1 = 0; c1 < 256; ++c1) {
        float h = static_cast<float>(c0) * (1 - fx) + static_cast<float>(c1) * fx;
        ASSERT_EQ(h * kOne, static_cast<float>(c0 * (kOne - b) + c1 * b)) << c0 << " " << c1 << " at " << b;
      }
    }
  }
}

// Rows that hold h * 2^15 give the formula's vertical step when the weights are divided by 2^15:
// scaling by a power of two commutes with every rounding.
TEST(WholeScaledForm, VerticalStepCommutesWithTheScale) {
  std::mt19937 random(15);
  std::uniform_real_distribution<float> row_value(0.0f, 255.0f), fraction(0.0f, 1.0f);
  for (int i = 0; i < 1000000; ++i) {
    float h0 = row_value(random), h1 = row_value(random), fy = fraction(random);
    float value = h0 * (1 - fy) + h1 * fy;
    float scaled = (h0 * 32768.0f) * ((1 - fy) / 32768.0f) + (h1 * 32768.0f) * (fy / 32768.0f);
    ASSERT_EQ(scaled, value) << h0 << " " << h1 << " at " << fy;
  }
}

struct SixteenthsCase {
  int source_width, source_height, buffer_width, buffer_height;
  bool on_sixteenths;
};

constexpr SixteenthsCase kSixteenthsCases[] = {
    {100, 50, 200, 200, true},                                 // scale 2
    {1920, 1080, 2560, 1600, true},                            // scale 4/3: positions are multiples of 3/4
    {1920, 1080, 1280, 800, true},                             // scale 2/3: multiples of 3/2
    {1920, 1080, 960, 540, true},                              // scale 1/2
    {1920, 1080, 2304, 1440, false},                           // scale 6/5: fifths
    {640, 480, 100, 77, false},      {8, 6, 640, 480, false},  // scale 80
};

TEST(SixteenthsForm, IsChosenOnlyWhereEveryFractionIsASixteenth) {
  for (const SixteenthsCase& c : kSixteenthsCases) {
    SCOPED_TRACE(::testing::Message() << c.source_width << "x" << c.source_height << " into "
                                      << c.buffer_width << "x" << c.buffer_height);
    FitRect rect = AspectFit(c.source_width, c.source_height, c.buffer_width, c.buffer_height);
    std::vector<SourcePosition> rows = LocateRows(rect, c.source_height);
    bool rows_on_sixteenths =
        std::all_of(rows.begin(), rows.end(), [](auto& row) { return IsSixteenths(row.fraction); });
    EXPECT_EQ(ColumnTable(rect, c.source_width).OnSixteenths() && rows_on_sixteenths, c.on_sixteenths);
  }
}

}  // namespace
}  // namespace renderer
