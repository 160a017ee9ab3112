// Whether two axis-aligned boxes overlap: the cheap pre-test in front of exact triangle
// tests. Boxes that only touch overlap; a NaN corner makes the boxes disjoint, since every
// comparison is written as the overlap condition, which NaN fails.
#pragma once

#include "platform/dialect.h"

__host__ __device__ __forceinline__ bool aabb_overlap(float3 box_min, float3 box_max,
                                                      float3 query_min, float3 query_max) {
  return box_min.x <= query_max.x && box_max.x >= query_min.x && box_min.y <= query_max.y &&
         box_max.y >= query_min.y && box_min.z <= query_max.z && box_max.z >= query_min.z;
}

// The same for a box stored as two corners of three floats each (a BVH node's bbox_min and
// bbox_max), read through the read-only path one bound at a time, as the test reaches it:
// most boxes of a brute force are decided by the first axis, after two loads.
__device__ __forceinline__ bool aabb_overlap(const float* bbox_min, const float* bbox_max,
                                             float3 query_min, float3 query_max) {
  return __ldg(bbox_min) <= query_max.x && __ldg(bbox_max) >= query_min.x &&
         __ldg(bbox_min + 1) <= query_max.y && __ldg(bbox_max + 1) >= query_min.y &&
         __ldg(bbox_min + 2) <= query_max.z && __ldg(bbox_max + 2) >= query_min.z;
}
