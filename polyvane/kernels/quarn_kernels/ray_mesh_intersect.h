// Launcher of the brute-force ray query: raw device pointers and counts, no tensors.
#pragma once

#include <cstdint>

// For each of num_rays rays (rows of rays_o and rays_d), the nearest of num_tris faces that
// it hits strictly nearer than max_t. Faces naming a vertex row outside [0, num_vertices)
// are skipped. Misses leave hit, hit_t, face_idx as false, max_t, -1 and do not write
// hit_point or uv. Asynchronous on the GPU (stream 0); nothing is launched for no rays.
void launch_ray_mesh_intersect(const float* vertices, const int32_t* faces, const float* rays_o,
                               const float* rays_d, int32_t num_rays, int32_t num_tris,
                               float max_t, bool* hit, float* hit_t, int32_t* face_idx,
                               float* hit_point, float* uv, int32_t num_vertices);
