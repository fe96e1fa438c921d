/*
 * Offers just the portable row kernels, so no processor check is needed.
 */
#include "scale_rows.h"

namespace renderer {

std::vector<BuiltScaleRowKernels> BuiltScaleRowKernelSets() {
  return {{"generic", &GenericScaleRowKernels()}};
}

}  // namespace renderer
