// Whether each ray hits anything (occlusion), through the wide layout or over every
// triangle: kernel parameters and launcher, raw device pointers and counts, no tensors.
#pragma once

#include "crossing_records.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// hit[i]: whether ray i has a hit within its window; its walk ends at the first it finds.
struct WideRayAnyHitKernelParams {
  WideHierarchyView wide;
  bool every_triangle;  // brute force: every row of wide.bvh's triangles, no boxes
  CrossingRayBatch rays;
  bool* hit;  // [num_rays]
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_wide_ray_any_hit(const WideRayAnyHitKernelParams& params,
                             const polyvane::KernelStream& stream);
