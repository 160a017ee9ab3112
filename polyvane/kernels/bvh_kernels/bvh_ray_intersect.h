// The BVH ray query's kernel parameters and launcher: raw device pointers and counts, no
// tensors.
#pragma once

#include <cstdint>

#include "device/ray_batch_view.h"
#include "platform/launch_host.h"
#include "bvh_records.h"

// For each ray of the batch, the nearest triangle of the hierarchy that it hits.
struct BVHRayIntersectKernelParams {
  HierarchyView bvh;
  RayBatchView rays;
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_bvh_ray_intersect(const BVHRayIntersectKernelParams& params,
                              const polyvane::KernelStream& stream);
