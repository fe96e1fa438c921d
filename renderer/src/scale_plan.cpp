#include "scale_plan.h"

#include <algorithm>
#include <cmath>

namespace renderer {

SourcePosition LocateSource(int i, float scale, int last) {
  float position = static_cast<float>(i) / scale;
  // Past the last pixel the formula would read outside the source; the conversion would not
  // even be defined for a large enough position.
  if (position >= static_cast<float>(last + 1)) return {last, 0.0f};
  int index = static_cast<int>(position);
  return {index, position - static_cast<float>(index)};
}

ColumnTable::ColumnTable(const FitRect& rect, int source_width)
    : m_width(rect.width), m_sourceWidth(source_width) {
  size_t padded_width = (static_cast<size_t>(rect.width) + kColumnBlock - 1) / kColumnBlock * kColumnBlock;
  m_x0.reserve(padded_width);
  m_weight0.reserve(padded_width);
  m_weight1.reserve(padded_width);
  for (size_t x = 0; x < padded_width; ++x) {
    int column = std::min(static_cast<int>(x), rect.width - 1);
    SourcePosition position = LocateSource(column, rect.scale, source_width - 1);
    m_x0.push_back(position.index);
    m_weight0.push_back(1 - position.fraction);
    m_weight1.push_back(position.fraction);
  }
}

ColumnView ColumnTable::View() const {
  return {m_width,         static_cast<int>(m_x0.size()), m_sourceWidth, m_x0.data(), m_weight0.data(),
          m_weight1.data()};
}

bool ColumnTable::OnSixteenths() const {
  return std::all_of(m_weight1.begin(), m_weight1.end(), IsSixteenths);
}

std::vector<SourcePosition> LocateRows(const FitRect& rect, int source_height) {
  std::vector<SourcePosition> rows;
  rows.reserve(rect.height);
  for (int y = 0; y < rect.height; ++y) rows.push_back(LocateSource(y, rect.scale, source_height - 1));
  return rows;
}

// Multiplying by 16 is exact, so the test is exact too.
bool IsSixteenths(float fraction) {
  float sixteenths = fraction * 16.0f;
  return sixteenths == std::floor(sixteenths);
}

}  // namespace renderer
