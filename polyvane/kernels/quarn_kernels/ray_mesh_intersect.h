// The brute-force ray query's kernel parameters and launcher: raw device pointers and
// counts, no tensors.
#pragma once

#include <cstdint>

#include "../common/kernel_stream.h"
#include "mesh_view.h"

// For each of num_rays rays (rows of rays_o and rays_d), the nearest face that it hits
// strictly nearer than max_t. Misses leave hit, hit_t, face_idx as false, max_t, -1 and do
// not write hit_point or uv.
struct RayMeshIntersectKernelParams {
  MeshView mesh;
  const float* rays_o;  // [num_rays, 3]
  const float* rays_d;  // [num_rays, 3]
  int32_t num_rays;
  float max_t;
  bool* hit;            // [num_rays]
  float* hit_t;         // [num_rays]
  int32_t* face_idx;    // [num_rays]
  float* hit_point;     // [num_rays, 3]
  float* uv;            // [num_rays, 2]
};

// Asynchronous on the GPU; nothing is launched for no rays.
void launch_ray_mesh_intersect(const RayMeshIntersectKernelParams& params,
                               const polyvane::KernelStream& stream);
