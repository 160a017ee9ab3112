// The ray query over the wide layout: kernel parameters and launcher, raw device pointers
// and counts, no tensors.
#pragma once

#include <cstdint>

#include "batch_roots.h"
#include "bvh_kernels/bvh_ray_intersect.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// For each ray of the batch, the nearest triangle it hits at t >= t_min, written as
// bvh_ray_intersect writes it for the hierarchy the layout was derived from (with every
// t_min at most 1e-8, exactly its results); in a batch, over the ray's mesh.
struct WideRayIntersectKernelParams {
  WideHierarchyView wide;
  bool every_triangle;  // brute force: every row of wide.bvh's triangles, no boxes
  RayBatchView rays;
  const float* t_min;  // [num_rays] (t_min_step 1) or [1] (t_min_step 0)
  int32_t t_min_step;
  BatchRoots batch;
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_wide_ray_intersect(const WideRayIntersectKernelParams& params,
                               const polyvane::KernelStream& stream);
