#include "scale_rows_avx512.h"

namespace renderer {

const ScaleRowKernels& SelectScaleRowKernels() {
  // Checked once: the answer cannot change while the process runs.
  static const ScaleRowKernels& kernels =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? Avx512ScaleRowKernels()
                                                                              : GenericScaleRowKernels();
  return kernels;
}

}  // namespace renderer
