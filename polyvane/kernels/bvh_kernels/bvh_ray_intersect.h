// Launcher of the BVH ray query: raw device pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "bvh_records.h"

// For each of num_rays rays (rows of rays_o and rays_d), the nearest triangle of the
// hierarchy (num_nodes nodes over num_triangles triangles) hit strictly nearer than max_t.
// Misses leave hit, hit_t, face_idx as false, max_t, -1 and do not write hit_point, which
// may be null. Asynchronous on the GPU (stream 0); nothing is launched for no rays.
void launch_bvh_ray_intersect(const BVHNode* nodes, const Triangle* triangles, const float* rays_o,
                              const float* rays_d, int32_t num_rays, float max_t, bool* hit,
                              float* hit_t, int32_t* face_idx, float* hit_point, int32_t num_nodes,
                              int32_t num_triangles);
