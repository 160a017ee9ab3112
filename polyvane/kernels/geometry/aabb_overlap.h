// Whether two axis-aligned boxes overlap: the cheap pre-test in front of exact triangle
// tests. Boxes that only touch overlap; a NaN corner makes the boxes disjoint, since every
// comparison is written as the overlap condition, which NaN fails.
#pragma once

#include "../common/dialect.h"

__host__ __device__ __forceinline__ bool aabb_overlap(float3 box_min, float3 box_max,
                                                      float3 query_min, float3 query_max) {
  return box_min.x <= query_max.x && box_max.x >= query_min.x && box_min.y <= query_max.y &&
         box_max.y >= query_min.y && box_min.z <= query_max.z && box_max.z >= query_min.z;
}
