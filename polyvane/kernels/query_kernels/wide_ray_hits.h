// Every hit along each ray, through the wide layout or over every triangle: kernel
// parameters and launcher, raw device pointers and counts, no tensors.
#pragma once

#include "crossing_records.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// Each hit of each ray within its window, pushed to `hits`: the host makes room for those
// beyond its capacity and runs again. A walk cut short (a layout deeper than
// any from a hierarchy of build_bvh) adds one to *cut_short.
struct WideRayHitsKernelParams {
  WideHierarchyView wide;
  bool every_triangle;  // brute force: every row of wide.bvh's triangles, no boxes
  CrossingRayBatch rays;
  RayHitSlots hits;
  int* cut_short;
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_wide_ray_hits(const WideRayHitsKernelParams& params,
                          const polyvane::KernelStream& stream);
