// Launcher of the BVH ray query's walks for tests and benchmarks (raw pointers).
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_ray_intersect.h"

// bvh_ray_intersect's parameters; the walk, stored order or nearest first; and counts:
// [num_rays, 2] int32 (boxes measured, triangle rows tested) per ray, or null.
struct RayWalkVariantKernelParams {
  BVHRayIntersectKernelParams ray;
  bool nearest_first;
  int32_t* counts;
};

// bvh_ray_intersect's results for each ray from the walk the variant names. Synchronous on
// the CPU.
void launch_ray_walk_variant(const RayWalkVariantKernelParams& params);
