/*
 * Turns the system's monotonic clock into a single count of nanoseconds.
 */
#include "monotonic_clock.h"

#include <ctime>

namespace renderer {

int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace renderer
