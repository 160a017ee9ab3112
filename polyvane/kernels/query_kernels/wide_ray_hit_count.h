// The number of hits along each ray, through the wide layout or over every triangle: kernel
// parameters and launcher, raw device pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "crossing_records.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// count[i]: how many hits ray i has within its window.
struct WideRayHitCountKernelParams {
  WideHierarchyView wide;
  bool every_triangle;  // brute force: every row of wide.bvh's triangles, no boxes
  CrossingRayBatch rays;
  int32_t* count;  // [num_rays]
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_wide_ray_hit_count(const WideRayHitCountKernelParams& params,
                               const polyvane::KernelStream& stream);
