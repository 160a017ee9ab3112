// Host entries of the BVH module: each checks its arguments, allocates its results and
// hands raw pointers to a kernel launcher. Bound one to one by the module definition.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// build_bvh: the hierarchy over a mesh, as [nodes tensor, triangles tensor] on the device
// of vertices. Runs on the host whatever the flavour.
std::vector<at::Tensor> build_arbor_gpu(at::Tensor vertices, at::Tensor faces, int max_leaf_size);

// bvh_udf: per point the nearest triangle of a built hierarchy, as [dist, face_idx,
// closest, bary].
std::vector<at::Tensor> bvh_udf_cuda(at::Tensor nodes, at::Tensor triangles, at::Tensor points);

// bvh_ray_intersect: per ray the nearest triangle of a built hierarchy hit strictly nearer
// than max_t, as [hit, hit_t, face_idx, hit_point].
std::vector<at::Tensor> bvh_ray_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                               at::Tensor rays_o, at::Tensor rays_d, float max_t);

// bvh_aabb_intersect: which query boxes overlap which triangles of a built hierarchy, as
// [box_hit, pair_box, pair_tri]: every overlapping (box row, face_index) pair, in no fixed
// order.
std::vector<at::Tensor> bvh_aabb_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                                at::Tensor query_min, at::Tensor query_max);
