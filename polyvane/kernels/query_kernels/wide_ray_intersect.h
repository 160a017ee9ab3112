// The ray query over the wide layout: kernel parameters and launcher, raw device pointers
// and counts, no tensors.
#pragma once

#include "bvh_kernels/bvh_ray_intersect.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// For each ray of the batch, the nearest triangle it hits, written as bvh_ray_intersect
// writes it for the hierarchy the layout was derived from.
struct WideRayIntersectKernelParams {
  WideHierarchyView wide;
  RayBatchView rays;
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_wide_ray_intersect(const WideRayIntersectKernelParams& params,
                               const polyvane::KernelStream& stream);
