#pragma once

#include "scale_rows.h"

namespace renderer {

// Built for AVX2: only call these after checking that the processor has it.
const ScaleRowKernels& Avx2ScaleRowKernels();
// The set's integer form on sixteenths.
const SixteenthsKernels& Avx2SixteenthsKernels();

}  // namespace renderer
