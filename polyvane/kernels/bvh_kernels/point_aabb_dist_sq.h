// Squared distance from a point to a node's box, the pruning test of the BVH distance query.
#pragma once

#include "../common/dialect.h"

// Squared distance from p to the box [bbox_min, bbox_max] (three floats each), 0 inside.
// The terms are summed x, y, z, as the squared distance to a point is, so that after
// rounding no point inside the box comes out nearer than the box. A NaN coordinate of p
// gives way to 0 on its axis, as fmaxf does; the empty hierarchy's inverted box
// (+-1e30) is infinitely far.
__device__ __forceinline__ float point_aabb_dist_sq(float3 p, const float* bbox_min,
                                                    const float* bbox_max) {
  const float gx = fmaxf(fmaxf(__ldg(bbox_min) - p.x, 0.0f), p.x - __ldg(bbox_max));
  const float gy = fmaxf(fmaxf(__ldg(bbox_min + 1) - p.y, 0.0f), p.y - __ldg(bbox_max + 1));
  const float gz = fmaxf(fmaxf(__ldg(bbox_min + 2) - p.z, 0.0f), p.z - __ldg(bbox_max + 2));
  return gx * gx + gy * gy + gz * gz;
}
