#include "scale_rows.h"

namespace renderer {

const ScaleRowKernels& SelectScaleRowKernels() { return GenericScaleRowKernels(); }

}  // namespace renderer
