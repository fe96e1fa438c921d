#pragma once

// Summaries of the measuring mode's samples, for the picture's figures and the sound's alike.

#include <algorithm>
#include <vector>

namespace viewer {

inline double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The value below which `fraction` of the others lie (the nearest rank, rounded down).
inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace viewer
