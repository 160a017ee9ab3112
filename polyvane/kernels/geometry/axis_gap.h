// How far a coordinate lies outside a range, the one-axis term of every point-box distance.
#pragma once

#include "../common/dialect.h"

// max(max(lo - x, 0), x - hi), a NaN operand giving way to the other as in fmaxf; written as
// comparisons, since the host compiler calls a library function for fmaxf. A NaN x gives 0.
__host__ __device__ __forceinline__ float axis_gap(float x, float lo, float hi) {
  const float below = lo - x;
  const float at_least_0 = below > 0.0f ? below : 0.0f;
  const float above = x - hi;
  return above > at_least_0 ? above : at_least_0;
}
