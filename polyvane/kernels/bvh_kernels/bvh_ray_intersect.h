// The BVH ray query's kernel parameters and launcher: raw device pointers and counts, no
// tensors.
#pragma once

#include <cstdint>

#include "../common/kernel_stream.h"
#include "bvh_records.h"

// For each of num_rays rays (rows of rays_o and rays_d), the nearest triangle of the
// hierarchy hit strictly nearer than max_t. Misses leave hit, hit_t, face_idx as false,
// max_t, -1 and do not write hit_point, which may be null.
struct BVHRayIntersectKernelParams {
  HierarchyView bvh;
  const float* rays_o;  // [num_rays, 3]
  const float* rays_d;  // [num_rays, 3]
  int32_t num_rays;
  float max_t;
  bool* hit;            // [num_rays]
  float* hit_t;         // [num_rays]
  int32_t* face_idx;    // [num_rays]
  float* hit_point;     // [num_rays, 3], or null
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_bvh_ray_intersect(const BVHRayIntersectKernelParams& params,
                              const polyvane::KernelStream& stream);
