// The signed solid angle of a triangle seen from a point (Van Oosterom and Strackee, "The
// solid angle of a plane triangle", IEEE Trans. Biomed. Eng., 1983): 2 atan2 of the
// triple product over a sum of lengths and dot products, well conditioned wherever the
// point is not on the triangle's plane near it, unlike sums of spherical angles.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"

// The solid angle of (a, b, c), corners relative to the point, in (-2 pi, 2 pi]: positive
// when the point sees the side that (b - a) x (c - a) points away from (the inside of a
// closed surface with outward normals). 0 for a point in the plane outside the triangle;
// for a point on the triangle, on an edge or a corner, whatever atan2 makes of the zero
// triple product (0 or +-2 pi): a point on the surface has no winding number of its own.
__device__ __forceinline__ float solid_angle(float3 a, float3 b, float3 c) {
  const float la = sqrtf(dot(a, a));
  const float lb = sqrtf(dot(b, b));
  const float lc = sqrtf(dot(c, c));
  const float num = dot(a, cross(b, c));
  const float den = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la;
  return 2.0f * atan2f(num, den);
}

// A running sum with Kahan's compensation: the rounding of each addition is carried into
// the next, so a sum of n terms is within a few units of rounding of the sum of their
// magnitudes, whatever n. Additions only, which no compiler fuses.
struct CompensatedSum {
  float sum = 0.0f;
  float carry = 0.0f;

  __device__ __forceinline__ void add(float x) {
    const float y = x - carry;
    const float t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  }
};
