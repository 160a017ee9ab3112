// The brute-force point-mesh distance query's kernel parameters and launcher: raw device
// pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "platform/launch_host.h"
#include "mesh_view.h"

// For each of num_points points, the nearest face by squared distance, the lowest face row
// among equals: dist, face_idx, closest and bary as the query returns them; a point with
// no face nearer than 1e15 keeps face -1 and zeros. Faces naming a vertex row outside the
// vertices are passed over.
struct PointMeshUdfKernelParams {
  MeshView mesh;
  const float* points;  // [num_points, 3]
  int32_t num_points;
  float* dist;          // [num_points]
  int32_t* face_idx;    // [num_points]
  float* closest;       // [num_points, 3]
  float* bary;          // [num_points, 3]
};

// Asynchronous on the GPU; nothing is launched for no points.
void launch_point_mesh_udf(const PointMeshUdfKernelParams& params,
                           const polyvane::KernelStream& stream);
