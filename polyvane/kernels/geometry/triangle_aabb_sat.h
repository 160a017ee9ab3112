// The separating-axis test of a triangle against a closed axis-aligned box, for the brute-
// force and the BVH box queries alike. The two form the triangle's plane normal from
// different edges (equal in exact arithmetic, not in rounding), and each keeps its own:
// the normal's formation is the one point where they differ, a parameter of the one test
// that every caller names.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"

// Both unfused (see unfused_cross), so that a needle's normal is 0 (no plane to separate
// by) in every kernel, not a tiny vector of no direction where a compiler fuses.
// e0 x e1 (e0 = a1 - a0, e1 = a2 - a1): the brute-force query's normal.
struct NormalOfFirstEdges {
  __host__ __device__ __forceinline__ static float3 of(float3 a0, float3 a1, float3 a2) {
    return unfused_cross(a1 - a0, a2 - a1);
  }
};

// e0 x (a2 - a0): the BVH query's normal.
struct NormalAtFirstVertex {
  __host__ __device__ __forceinline__ static float3 of(float3 a0, float3 a1, float3 a2) {
    return unfused_cross(a1 - a0, a2 - a0);
  }
};

// An axis separates when all three projections lie beyond the radius on one side. Written
// as three comparisons rather than a min or max, so that a NaN projection never separates.
__host__ __device__ __forceinline__ bool projections_beyond(float p0, float p1, float p2, float r) {
  return (p0 > r && p1 > r && p2 > r) || (p0 < -r && p1 < -r && p2 < -r);
}

// The three axes edge x (unit x, y, z) for one edge e, in that order. Each axis has one zero
// component, whose terms are left out: they are zero for finite boxes, and for a box that
// is infinite along that axis its extent there cannot separate anything.
__host__ __device__ __forceinline__ bool edge_axes_separate(float3 e, float3 a0, float3 a1,
                                                            float3 a2, float3 h) {
  // e x x = (0, e.z, -e.y)
  float r = h.y * fabsf(e.z) + h.z * fabsf(e.y);
  if (projections_beyond(e.z * a0.y - e.y * a0.z, e.z * a1.y - e.y * a1.z,
                         e.z * a2.y - e.y * a2.z, r)) {
    return true;
  }
  // e x y = (-e.z, 0, e.x)
  r = h.x * fabsf(e.z) + h.z * fabsf(e.x);
  if (projections_beyond(e.x * a0.z - e.z * a0.x, e.x * a1.z - e.z * a1.x,
                         e.x * a2.z - e.z * a2.x, r)) {
    return true;
  }
  // e x z = (e.y, -e.x, 0)
  r = h.x * fabsf(e.y) + h.y * fabsf(e.x);
  return projections_beyond(e.y * a0.x - e.x * a0.y, e.y * a1.x - e.x * a1.y,
                            e.y * a2.x - e.x * a2.y, r);
}

// True when the triangle (p, q, s) and the closed box of centre c and half extents h share
// a point. Every test is strict and there is no tolerance, so touching counts as overlap.
// The box's own axes come first (together they are the bounding-box test, the cheapest and
// the most often decisive), then the nine edge axes, then the plane; the first separating
// axis ends the test. A zero axis (an edge along a box axis, a zero-length edge, the normal
// of a degenerate triangle) projects to 0 within radius 0 and separates nothing.
template <typename PlaneNormal>
__host__ __device__ __forceinline__ bool triangle_aabb_sat(float3 p, float3 q, float3 s, float3 c,
                                                           float3 h) {
  const float3 a0 = p - c;
  const float3 a1 = q - c;
  const float3 a2 = s - c;
  if (projections_beyond(a0.x, a1.x, a2.x, h.x) || projections_beyond(a0.y, a1.y, a2.y, h.y) ||
      projections_beyond(a0.z, a1.z, a2.z, h.z)) {
    return false;
  }
  if (edge_axes_separate(a1 - a0, a0, a1, a2, h) || edge_axes_separate(a2 - a1, a0, a1, a2, h) ||
      edge_axes_separate(a0 - a2, a0, a1, a2, h)) {
    return false;
  }
  const float3 n = PlaneNormal::of(a0, a1, a2);
  const float r = h.x * fabsf(n.x) + h.y * fabsf(n.y) + h.z * fabsf(n.z);
  return !(fabsf(dot(n, a0)) > r);
}

