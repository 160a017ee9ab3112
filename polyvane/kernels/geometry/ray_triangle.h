// The ray-triangle test of every ray query, brute force and BVH alike: two-sided
// Moller-Trumbore in single precision. Both modules include this one header, so they
// evaluate exactly these steps, thresholds and tests in this order.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"

// The weights (u, v) and the distance t of the point where the ray from v0 + s along dir
// meets the plane of v0, e1, e2 (h = dir x e2, inv = 1 / (e1 . h)); false as soon as a
// weight falls outside: u < 0, u > 1, v < 0 or u + v > 1 (a NaN weight fails none of these).
__host__ __device__ __forceinline__ bool plane_hit_inside(float3 s, float3 dir, float3 e1,
                                                          float3 e2, float3 h, float inv,
                                                          float* u, float* v, float* t) {
  *u = dot(s, h) * inv;
  if (*u < 0.0f || *u > 1.0f) return false;
  const float3 q = cross(s, e1);
  *v = dot(dir, q) * inv;
  if (*v < 0.0f || *u + *v > 1.0f) return false;
  *t = dot(e2, q) * inv;
  return true;
}

// An origin farther than this many triangle sizes from v0 is first moved along the ray.
constexpr float kFarOrigin = 1024.0f;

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
// The test comes after the weights' tests, which reject most rays, parallel ones among
// them, sooner; the decision is the same as if it came first.
//
// A candidate hit from an origin far from the triangle (relative to the triangle's size)
// is measured again from the point of the ray nearest v0, with the distance moved added
// back to t. From the far origin each of u, v and t carries a cancellation error of its
// own, and a ray grazing the plane could combine a u and a v that no nearby ray has, a hit
// far from the triangle; measured from near the triangle, all three belong to one ray
// within rounding of the given one.
__host__ __device__ __forceinline__ float ray_triangle_intersect(float3 orig, float3 dir, float3 v0,
                                                                 float3 v1, float3 v2, float* u,
                                                                 float* v) {
  const float3 e1 = v1 - v0;
  const float3 e2 = v2 - v0;
  // Unfused (see unfused_cross): a needle met along an axis gets det 0, not the rounding
  // error of a product fused with its equal, which would pass the parallel test.
  const float3 h = unfused_cross(dir, e2);
  const float det = unfused_dot(e1, h);
  const float inv = 1.0f / det;
  float3 s = orig - v0;
  float hit_u;
  float hit_v;
  float t;
  if (!plane_hit_inside(s, dir, e1, e2, h, inv, &hit_u, &hit_v, &t)) return -1.0f;
  const float size_e1 = largest_magnitude(e1);
  const float size_e2 = largest_magnitude(e2);
  if (fabsf(det) <= 1e-8f * (size_e1 * size_e2 * largest_magnitude(dir))) {
    return -1.0f;  // parallel to the plane, or degenerate
  }
  if (largest_magnitude(s) > kFarOrigin * (size_e1 > size_e2 ? size_e1 : size_e2)) {
    const float moved = -dot(s, dir) / dot(dir, dir);
    s = s + moved * dir;
    if (!plane_hit_inside(s, dir, e1, e2, h, inv, &hit_u, &hit_v, &t)) return -1.0f;
    t += moved;
  }
  if (t > 1e-8f) {
    *u = hit_u;
    *v = hit_v;
    return t;
  }
  return -1.0f;  // behind or at the origin, or not a number
}
