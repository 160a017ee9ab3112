// The ray-triangle test of every ray query, brute force and BVH alike: two-sided
// Moller-Trumbore in single precision. Both modules include this one header, so they
// evaluate exactly these steps, thresholds and tests in this order.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"

// The largest magnitude among a's components (comparisons: the host compiler calls a
// library function for fmaxf).
__host__ __device__ __forceinline__ float largest_magnitude(float3 a) {
  const float x = fabsf(a.x);
  const float y = fabsf(a.y);
  const float z = fabsf(a.z);
  const float xy = x > y ? x : y;
  return xy > z ? xy : z;
}

// Distance t along dir (in units of its length) at which the ray from orig hits the
// triangle (v0, v1, v2), with the hit's barycentric weights of v1 and v2 stored through u
// and v; -1 when it misses, and u and v are then left alone. The bounds u = 0, v = 0 and
// u + v = 1 are inside; hits at t <= 1e-8 are not hits. A NaN weight fails none of its
// tests, so such a case is decided by the distance test alone.
//
// The ray counts as parallel to the triangle when |det| is at most 1e-8 of the product of
// the largest components of dir, e1 and e2: a figure relative to the ray's and the
// triangle's own sizes, so that a power-of-two scaling of the vertices and the origin, or
// of the direction, changes no decision (every step then scales exactly) and a small
// triangle is hit like a large one. A zero direction or a degenerate triangle gives det 0.
__host__ __device__ __forceinline__ float ray_triangle_intersect(float3 orig, float3 dir, float3 v0,
                                                                 float3 v1, float3 v2, float* u,
                                                                 float* v) {
  const float3 e1 = v1 - v0;
  const float3 e2 = v2 - v0;
  const float3 h = cross(dir, e2);
  const float det = dot(e1, h);
  const float size = largest_magnitude(e1) * largest_magnitude(e2) * largest_magnitude(dir);
  if (fabsf(det) <= 1e-8f * size) return -1.0f;  // parallel to the plane, or degenerate
  const float inv = 1.0f / det;
  const float3 s = orig - v0;
  const float hit_u = dot(s, h) * inv;
  if (hit_u < 0.0f || hit_u > 1.0f) return -1.0f;
  const float3 q = cross(s, e1);
  const float hit_v = dot(dir, q) * inv;
  if (hit_v < 0.0f || hit_u + hit_v > 1.0f) return -1.0f;
  const float t = dot(e2, q) * inv;
  if (t > 1e-8f) {
    *u = hit_u;
    *v = hit_v;
    return t;
  }
  return -1.0f;  // behind or at the origin, or not a number
}
