#include "aspect_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "scale_plan.h"
#include "scale_rows.h"

namespace renderer {

FitRect AspectFit(int source_width, int source_height, int buffer_width, int buffer_height) {
  FitRect rect;
  // A frame without pixels would make the scale infinite or NaN, and converting that to int is
  // undefined: there is simply nothing to draw.
  if (source_width <= 0 || source_height <= 0 || buffer_width <= 0 || buffer_height <= 0) return rect;
  rect.scale = std::min(static_cast<float>(buffer_width) / static_cast<float>(source_width),
                        static_cast<float>(buffer_height) / static_cast<float>(source_height));
  rect.width = static_cast<int>(rect.scale * static_cast<float>(source_width));
  rect.height = static_cast<int>(rect.scale * static_cast<float>(source_height));
  rect.x = (buffer_width - rect.width) / 2;
  rect.y = (buffer_height - rect.height) / 2;
  return rect;
}

namespace {

constexpr size_t kCacheLine = 64;

// Asks for `count` bytes to be brought into the cache. The empty volatile statement keeps the
// compiler, which sees no effect in a prefetch, from dropping the calls altogether.
void Prefetch(const uint8_t* bytes, size_t count) {
  for (size_t at = 0; at < count; at += kCacheLine) __builtin_prefetch(bytes + at);
  asm volatile("");
}

// At scale 1 every position is a whole pixel: fx = fy = 0, the weights are 1 and 0, and each
// lane comes out as c00 * 1 + c10 * 0 = c00 exactly. So the rows are plain copies.
void CopyRows(const uint8_t* source, size_t source_stride, uint32_t* buffer, size_t buffer_stride,
              const FitRect& rect) {
  for (int y = 0; y < rect.height; ++y) {
    std::memcpy(buffer + (static_cast<size_t>(rect.y) + y) * buffer_stride + rect.x,
                source + static_cast<size_t>(y) * source_stride * 4, static_cast<size_t>(rect.width) * 4);
  }
}

// Horizontally interpolated source rows: each source row is interpolated at most once per frame,
// however many output rows use it. Output rows go down the source, so two slots suffice.
// `interpolate(source_row_index, row)` fills one row of `row_length` elements; `rows` has room for
// two.
template <typename Element, typename Interpolate>
class InterpolatedRows {
 public:
  InterpolatedRows(Element* rows, size_t row_length, Interpolate interpolate)
      : m_rowLength(row_length), m_interpolate(interpolate), m_rows(rows) {}

  // Source row `index`, interpolated; row `keep` (or -1) stays available as well.
  const Element* Get(int index, int keep) {
    for (int slot = 0; slot < 2; ++slot) {
      if (m_index[slot] == index) return Row(slot);
    }
    // Rows only move down, so the slot with the higher row may still serve the next call.
    int slot = m_index[0] == keep ? 1 : m_index[1] == keep ? 0 : m_index[0] <= m_index[1] ? 0 : 1;
    m_interpolate(index, Row(slot));
    m_index[slot] = index;
    return Row(slot);
  }

 private:
  Element* Row(int slot) { return m_rows + slot * m_rowLength; }

  size_t m_rowLength;
  Interpolate m_interpolate;
  Element* m_rows;
  int m_index[2] = {-1, -1};
};

// The vertical pass over every output row. `truncate(upper, out)` serves rows with fy = 0,
// where upper * (1 - 0) + lower * 0 is upper itself and the lower row is not needed at all;
// `blend(upper, lower, fy, out)` all others.
template <typename Rows, typename Truncate, typename Blend>
void DrawRows(const FitRect& rect, const std::vector<SourcePosition>& positions, int source_height,
              uint32_t* buffer, size_t buffer_stride, Rows& rows, Truncate truncate, Blend blend) {
  for (int y = 0; y < rect.height; ++y) {
    const SourcePosition& row = positions[y];
    uint32_t* out = buffer + (static_cast<size_t>(rect.y) + y) * buffer_stride + rect.x;
    const auto* upper = rows.Get(row.index, -1);
    if (row.fraction == 0.0f) {
      truncate(upper, out);
    } else {
      blend(upper, rows.Get(std::min(row.index + 1, source_height - 1), row.index), row.fraction, out);
    }
  }
}

// The memory a frame's tables and rows take, a few hundred kilobytes, kept between the frames of
// a thread: allocated anew for every frame, it was cleared and its pages faulted in again each
// time, a few per cent of a frame.
struct ScalerMemory {
  std::vector<uint8_t> tables;
  std::vector<uint16_t> fixed_rows;
  std::vector<float> float_rows;
  std::vector<float> scratch;
};

// At least `count` elements of `memory`.
template <typename Element>
Element* Room(std::vector<Element>& memory, size_t count) {
  if (memory.size() < count) memory.resize(count);
  return memory.data();
}

// The set's integer form, when every fraction of the frame is a sixteenth and the set can serve
// these columns; its column tables go to `weights`.
const SixteenthsKernels* SixteenthsFor(const ScaleRowKernels& kernels, const ColumnTable& table,
                                       const std::vector<SourcePosition>& rows,
                                       std::vector<uint8_t>& weights) {
  const SixteenthsKernels* fixed = kernels.sixteenths;
  if (fixed == nullptr || !table.OnSixteenths()) return nullptr;
  if (!std::all_of(rows.begin(), rows.end(),
                   [](const SourcePosition& row) { return IsSixteenths(row.fraction); })) {
    return nullptr;
  }
  ColumnView columns = table.View();
  return fixed->prepare(columns, Room(weights, static_cast<size_t>(columns.padded_width) *
                                                   kSixteenthsWeightBytesPerColumn))
             ? fixed
             : nullptr;
}

void ScaleRows(const uint8_t* source, int source_width, int source_height, size_t source_stride,
               uint32_t* buffer, size_t buffer_stride, const FitRect& rect, const ScaleRowKernels& kernels) {
  ColumnTable table(rect, source_width);
  const ColumnView columns = table.View();
  const std::vector<SourcePosition> positions = LocateRows(rect, source_height);
  auto source_row = [=](int index) { return source + static_cast<size_t>(index) * source_stride * 4; };
  // Source rows come from memory once per frame. Asking for the next one while this one is
  // interpolated lets it arrive during the output rows drawn in between.
  auto prefetch_next = [=](int index) {
    if (index + 1 < source_height) Prefetch(source_row(index + 1), static_cast<size_t>(source_width) * 4);
  };

  thread_local ScalerMemory memory;
  if (const SixteenthsKernels* fixed = SixteenthsFor(kernels, table, positions, memory.tables)) {
    const uint8_t* tables = memory.tables.data();
    auto interpolate = [&](int index, uint16_t* row) {
      prefetch_next(index);
      fixed->interpolate(source_row(index), columns, tables, row);
    };
    const size_t row_length = 4 * static_cast<size_t>(columns.padded_width);
    InterpolatedRows<uint16_t, decltype(interpolate)> rows(Room(memory.fixed_rows, 2 * row_length),
                                                           row_length, interpolate);
    DrawRows(
        rect, positions, source_height, buffer, buffer_stride, rows,
        [&](const uint16_t* upper, uint32_t* out) { fixed->truncate(upper, columns, out); },
        [&](const uint16_t* upper, const uint16_t* lower, float fy, uint32_t* out) {
          int lower_weight = static_cast<int>(fy * 16.0f);  // exact: fy is a whole number of sixteenths
          fixed->blend(upper, lower, 16 - lower_weight, lower_weight, columns, out);
        });
    return;
  }

  const uint8_t* tables = nullptr;
  if (kernels.prepare != nullptr) {
    uint8_t* float_tables =
        Room(memory.tables, static_cast<size_t>(columns.padded_width) * kFloatTableBytesPerColumn);
    kernels.prepare(columns, float_tables);
    tables = float_tables;
  }
  float* scratch = Room(memory.scratch, ExpandedRowFloats(source_width));
  auto interpolate = [&](int index, float* row) {
    prefetch_next(index);
    kernels.interpolate(source_row(index), columns, tables, scratch, row);
  };
  const size_t row_length = InterpolatedRowFloats(columns.padded_width);
  InterpolatedRows<float, decltype(interpolate)> rows(Room(memory.float_rows, 2 * row_length), row_length,
                                                      interpolate);
  DrawRows(
      rect, positions, source_height, buffer, buffer_stride, rows,
      [&](const float* upper, uint32_t* out) { kernels.truncate(upper, columns, out); },
      [&](const float* upper, const float* lower, float fy, uint32_t* out) {
        kernels.blend(upper, lower, 1 - fy, fy, columns, out);
      });
}

}  // namespace

void ScaleIntoWith(const ScaleRowKernels& kernels, const uint8_t* source, int source_width, int source_height,
                   size_t source_stride, uint32_t* buffer, size_t buffer_stride, const FitRect& rect) {
  if (source == nullptr || buffer == nullptr || source_width <= 0 || source_height <= 0) return;
  if (rect.width <= 0 || rect.height <= 0 || !(rect.scale > 0.0f) || !std::isfinite(rect.scale)) return;
  if (rect.scale == 1.0f && rect.width <= source_width && rect.height <= source_height) {
    CopyRows(source, source_stride, buffer, buffer_stride, rect);
    return;
  }
  ScaleRows(source, source_width, source_height, source_stride, buffer, buffer_stride, rect, kernels);
}

const ScaleRowKernels& SelectScaleRowKernels() {
  // The answer cannot change while the process runs.
  static const ScaleRowKernels* kernels = [] {
    std::vector<BuiltScaleRowKernels> sets = BuiltScaleRowKernelSets();
    auto best =
        std::find_if(sets.rbegin(), sets.rend(), [](const auto& set) { return set.kernels != nullptr; });
    return best->kernels;  // the plain set always runs
  }();
  return *kernels;
}

void ScaleInto(const uint8_t* source, int source_width, int source_height, size_t source_stride,
               uint32_t* buffer, size_t buffer_stride, const FitRect& rect) {
  ScaleIntoWith(SelectScaleRowKernels(), source, source_width, source_height, source_stride, buffer,
                buffer_stride, rect);
}

}  // namespace renderer
