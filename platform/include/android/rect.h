#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A rectangle of pixels; valid when left <= right and top <= bottom. {0, 10, 1, 11} covers
// exactly the pixel (0, 10).
typedef struct ARect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ARect;

#ifdef __cplusplus
}
#endif
