#pragma once

#include "scale_rows.h"

namespace renderer {

// Built for AVX-512 (F and BW): only call it after checking that the processor has them.
const ScaleRowKernels& Avx512ScaleRowKernels();

}  // namespace renderer
