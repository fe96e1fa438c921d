#include "scale_rows_avx2.h"

namespace renderer {

std::vector<BuiltScaleRowKernels> BuiltScaleRowKernelSets() {
  // The scaler is bound by memory more than by arithmetic: wider registers than AVX2's were
  // measured and bought nothing.
  __builtin_cpu_init();  // this may run before the library's own initialisers
  bool avx2 = __builtin_cpu_supports("avx2");
  return {{"generic", &GenericScaleRowKernels()}, {"avx2", avx2 ? &Avx2ScaleRowKernels() : nullptr}};
}

}  // namespace renderer
