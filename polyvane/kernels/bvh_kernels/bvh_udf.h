// The BVH distance query's kernel parameters and launcher: raw device pointers and counts,
// no tensors.
#pragma once

#include <cstdint>

#include "platform/launch_host.h"
#include "bvh_records.h"

// For each of num_points points, the nearest triangle of the hierarchy, the first in walk
// order among equals: dist, face_idx, closest and bary as the query returns them, every
// entry written. bary may be null (no weights are then computed).
struct BVHUdfKernelParams {
  HierarchyView bvh;
  const float* points;  // [num_points, 3]
  int32_t num_points;
  float* dist;          // [num_points]
  int32_t* face_idx;    // [num_points]
  float* closest;       // [num_points, 3]
  float* bary;          // [num_points, 3], or null
};

// Asynchronous on the GPU; nothing is launched for no points.
void launch_bvh_udf(const BVHUdfKernelParams& params, const polyvane::KernelStream& stream);
