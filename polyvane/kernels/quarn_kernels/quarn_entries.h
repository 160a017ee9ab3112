// Host entries of the mesh-query module: each checks its arguments, allocates its results
// and hands raw pointers to a kernel launcher. Bound one to one by the module definition.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// triangle_aabb_intersect: which boxes overlap which faces, by brute force, as [box_hit,
// pair_box, pair_tri]: every overlapping (box row, face row) pair, in no fixed order.
std::vector<at::Tensor> triangle_aabb_intersect_cuda(at::Tensor vertices, at::Tensor faces,
                                                     at::Tensor aabb_min, at::Tensor aabb_max);

// ray_mesh_intersect: per ray the nearest face hit strictly nearer than max_t, as
// [hit, hit_t, face_idx, hit_point, uv].
std::vector<at::Tensor> ray_mesh_intersect_cuda(at::Tensor vertices, at::Tensor faces,
                                                at::Tensor rays_o, at::Tensor rays_d,
                                                float max_t);

// point_mesh_udf: per point the nearest face by brute force, as [dist, face_idx, closest,
// bary].
std::vector<at::Tensor> point_mesh_udf_cuda(at::Tensor vertices, at::Tensor faces,
                                            at::Tensor points);

// segment_tri_intersect: every (segment, triangle) pair whose crossing lies from A to 1e-6
// beyond B, as [pair_seg, pair_tri, pair_frac], all of them whatever their number.
std::vector<at::Tensor> segment_tri_intersect_cuda(at::Tensor seg_verts, at::Tensor tri_verts,
                                                   at::Tensor tri_aabb_min,
                                                   at::Tensor tri_aabb_max, float eps);

// sat_clip_polygon: per candidate (box, triangle) pair the polygon where they meet, its
// point on the triangle and its area, as [clip_hit, clip_count, clip_polygon,
// clip_centroid, clip_area, pair_a, pair_t].
std::vector<at::Tensor> sat_clip_polygon_cuda(at::Tensor aabbs_min, at::Tensor aabbs_max,
                                              at::Tensor tris_verts, at::Tensor cand_a,
                                              at::Tensor cand_t, int mode, float eps);
