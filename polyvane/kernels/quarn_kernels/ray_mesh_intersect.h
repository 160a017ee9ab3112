// The brute-force ray query's kernel parameters and launcher: raw device pointers and
// counts, no tensors.
#pragma once

#include <cstdint>

#include "device/ray_batch_view.h"
#include "platform/launch_host.h"
#include "mesh_view.h"

// For each ray of the batch, the nearest face that it hits, and the hit's (u, v); a miss
// leaves its uv row untouched.
struct RayMeshIntersectKernelParams {
  MeshView mesh;
  RayBatchView rays;  // hit_point not null
  float* uv;          // [num_rays, 2]
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_ray_mesh_intersect(const RayMeshIntersectKernelParams& params,
                               const polyvane::KernelStream& stream);
