// Whether a triangle's corners are all finite. A triangle with a corner that is NaN or
// infinite meets nothing in any query: it has no well-defined surface to overlap, hit or
// measure, and the float steps of the tests give no consistent answer for it.
#pragma once

#include <cmath>

#include "platform/dialect.h"

// The largest finite float: |x| <= it fails for an infinite x and for a NaN x alike.
constexpr float kLargestFinite = 3.40282347e38f;

__host__ __device__ __forceinline__ bool finite3(float3 a) {
  return fabsf(a.x) <= kLargestFinite && fabsf(a.y) <= kLargestFinite &&
         fabsf(a.z) <= kLargestFinite;
}

__host__ __device__ __forceinline__ bool corners_are_finite(float3 a, float3 b, float3 c) {
  return finite3(a) && finite3(b) && finite3(c);
}
