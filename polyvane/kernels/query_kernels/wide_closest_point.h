// The distance query over the wide layout: kernel parameters and launcher, raw device
// pointers and counts, no tensors.
#pragma once

#include "batch_roots.h"
#include "bvh_kernels/bvh_udf.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// For each point, its nearest triangle, written as bvh_udf writes it for the hierarchy the
// layout was derived from (udf.bvh is that hierarchy); in a batch, over the point's mesh.
struct WideClosestPointKernelParams {
  const WideNode* wide_nodes;
  int32_t num_wide_nodes;
  BVHUdfKernelParams udf;
  BatchRoots batch;
};

// Asynchronous on the GPU; nothing is launched for no points.
void launch_wide_closest_point(const WideClosestPointKernelParams& params,
                               const polyvane::KernelStream& stream);
