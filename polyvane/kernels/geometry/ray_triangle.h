// The ray-triangle test of every ray query, brute force and BVH alike: two-sided
// Moller-Trumbore in single precision. Both modules include this one header, so they
// evaluate exactly these steps, thresholds and tests in this order.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"

// Distance t along dir (in units of its length) at which the ray from orig hits the
// triangle (v0, v1, v2), with the hit's barycentric weights of v1 and v2 stored through u
// and v; -1 when it misses, and u and v are then left alone. The bounds u = 0, v = 0 and
// u + v = 1 are inside; hits at t <= 1e-8 are not hits. A NaN weight fails none of its
// tests, so such a case is decided by the distance test alone.
__host__ __device__ __forceinline__ float ray_triangle_intersect(float3 orig, float3 dir, float3 v0,
                                                                 float3 v1, float3 v2, float* u,
                                                                 float* v) {
  const float3 e1 = v1 - v0;
  const float3 e2 = v2 - v0;
  const float3 h = cross(dir, e2);
  const float det = dot(e1, h);
  if (fabsf(det) < 1e-8f) return -1.0f;  // parallel to the plane, or a degenerate triangle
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
