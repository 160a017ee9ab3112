// Squared distance from a point to a node's box, the pruning test of the BVH distance query.
#pragma once

#include "../common/dialect.h"

// Squared distance from p to the box [bbox_min, bbox_max] (three floats each), 0 inside.
// The terms are summed x, y, z, as the squared distance to a point is, so that after
// rounding no point inside the box comes out nearer than the box. A NaN coordinate of p
// gives way to 0 on its axis, as fmaxf does; the empty hierarchy's inverted box
// (+-1e30) is infinitely far.
// Gap on one axis: max(max(lo - x, 0), x - hi), a NaN operand giving way to the other as in
// fmaxf; written as comparisons, since the host compiler calls a library function for fmaxf.
__device__ __forceinline__ float axis_gap(float x, float lo, float hi) {
  const float below = lo - x;
  const float at_least_0 = below > 0.0f ? below : 0.0f;
  const float above = x - hi;
  return above > at_least_0 ? above : at_least_0;
}

__device__ __forceinline__ float point_aabb_dist_sq(float3 p, const float* bbox_min,
                                                    const float* bbox_max) {
  const float gx = axis_gap(p.x, __ldg(bbox_min), __ldg(bbox_max));
  const float gy = axis_gap(p.y, __ldg(bbox_min + 1), __ldg(bbox_max + 1));
  const float gz = axis_gap(p.z, __ldg(bbox_min + 2), __ldg(bbox_max + 2));
  return gx * gx + gy * gy + gz * gz;
}
