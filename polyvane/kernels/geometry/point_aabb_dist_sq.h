// Squared distance from a point to a node's box, the pruning test of the BVH distance query.
#pragma once

#include "platform/dialect.h"
#include "axis_gap.h"

// Squared distance from p to the box [bbox_min, bbox_max] (three floats each), 0 inside.
// The terms are those that point_triangle_distance_sq keeps its distance above, summed by
// the same squared_gap_sum, so that after rounding no triangle inside the box comes out
// nearer than the box. A NaN coordinate of p gives way to 0 on its axis, as fmaxf does; the
// empty hierarchy's inverted box (+-1e30) is infinitely far.
__device__ __forceinline__ float point_aabb_dist_sq(float3 p, const float* bbox_min,
                                                    const float* bbox_max) {
  const float gx = axis_gap(p.x, __ldg(bbox_min), __ldg(bbox_max));
  const float gy = axis_gap(p.y, __ldg(bbox_min + 1), __ldg(bbox_max + 1));
  const float gz = axis_gap(p.z, __ldg(bbox_min + 2), __ldg(bbox_max + 2));
  return squared_gap_sum(gx, gy, gz);
}
