#pragma once

#include <cstdint>

namespace renderer {

// Nanoseconds of the monotonic clock. A plain function pointer, so tests can hand a context a
// clock they move by hand and the frame-rate rule is checked without depending on timing.
using MonotonicClock = int64_t (*)();

int64_t MonotonicNanos();

}  // namespace renderer
