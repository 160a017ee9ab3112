// The winding number query: kernel parameters and launcher, raw device pointers and counts,
// no tensors.
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_records.h"
#include "platform/launch_host.h"
#include "winding_records.h"

// For each point, the generalised winding number of the hierarchy's triangles: the sum of
// their solid angles over 4 pi. Exact sums every triangle; otherwise a node whose centre
// lies farther from the point than beta times its radius counts as its dipole.
struct WindingNumberKernelParams {
  HierarchyView bvh;
  const WindingNode* winding;  // [bvh.num_nodes]
  const float* points;         // [num_points, 3]
  int32_t num_points;
  float beta;
  bool exact;
  float* winding_number;  // [num_points]
};

// Asynchronous on the GPU; nothing is launched for no points.
void launch_winding_number(const WindingNumberKernelParams& params,
                           const polyvane::KernelStream& stream);
