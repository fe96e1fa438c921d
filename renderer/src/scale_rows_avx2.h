#pragma once

#include "scale_rows.h"

namespace renderer {

// Built for AVX2: only call it after checking that the processor has it.
const ScaleRowKernels& Avx2ScaleRowKernels();

}  // namespace renderer
