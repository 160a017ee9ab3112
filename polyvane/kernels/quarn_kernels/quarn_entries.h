// Host entries of the mesh-query module: each checks its arguments, allocates its results
// and hands raw pointers to a kernel launcher. Bound one to one by the module definition.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// ray_mesh_intersect: per ray the nearest face hit strictly nearer than max_t, as
// [hit, hit_t, face_idx, hit_point, uv].
std::vector<at::Tensor> ray_mesh_intersect_cuda(at::Tensor vertices, at::Tensor faces,
                                                at::Tensor rays_o, at::Tensor rays_d,
                                                float max_t);

// point_mesh_udf: per point the nearest face by brute force, as [dist, face_idx, closest,
// bary].
std::vector<at::Tensor> point_mesh_udf_cuda(at::Tensor vertices, at::Tensor faces,
                                            at::Tensor points);
