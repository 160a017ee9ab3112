// Launcher of the benchmark's counting walk (raw pointers and counts only).
#pragma once

#include <cstdint>

#include "../bvh_kernels/bvh_records.h"

// The BVH ray query's walk for each ray, with hit_t and face_idx as the query reports them,
// and per ray the number of nodes whose box it tested and of triangles it tested.
void launch_ray_walk_stats(const BVHNode* nodes, const Triangle* triangles, const float* rays_o,
                           const float* rays_d, int32_t num_rays, float max_t, float* hit_t,
                           int32_t* face_idx, int32_t* boxes_tested, int32_t* triangles_tested,
                           int32_t num_nodes, int32_t num_triangles);
