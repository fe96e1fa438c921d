#pragma once

// Every benchmark prints ratios of its subject to a peer measured in the same run. Under each
// ratio goes one verdict line, so that a reader sees whether the target was met without comparing
// figures by eye, and sees plainly when a ratio has no target and is given for comparison only.
#include <cstdio>

namespace kestry::bench {

struct Target {
  enum class Bound { kNone, kAtMost, kAtLeast, kAbove };
  Bound bound = Bound::kNone;
  double limit = 0;
};

constexpr Target AtMost(double limit) { return {Target::Bound::kAtMost, limit}; }
constexpr Target AtLeast(double limit) { return {Target::Bound::kAtLeast, limit}; }
constexpr Target Above(double limit) { return {Target::Bound::kAbove, limit}; }
constexpr Target NoTarget() { return {}; }

// Prints "verdict: meets target (<= 1.2)", "verdict: misses target (<= 1.2)" or, for NoTarget(),
// "verdict: no target set (for comparison only)", after `prefix` (the ratio line's first column,
// where it has one). A ratio that could not be computed (not a number) misses its target.
inline void PrintVerdict(double ratio, Target target, const char* prefix = "") {
  const char* sign = "";
  bool met = false;
  switch (target.bound) {
    case Target::Bound::kNone:
      std::printf("%sverdict: no target set (for comparison only)\n", prefix);
      return;
    case Target::Bound::kAtMost:
      sign = "<=";
      met = ratio <= target.limit;
      break;
    case Target::Bound::kAtLeast:
      sign = ">=";
      met = ratio >= target.limit;
      break;
    case Target::Bound::kAbove:
      sign = ">";
      met = ratio > target.limit;
      break;
  }
  std::printf("%sverdict: %s target (%s %g)\n", prefix, met ? "meets" : "misses", sign, target.limit);
}

}  // namespace kestry::bench
