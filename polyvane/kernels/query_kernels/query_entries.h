// Host entries of polyvane's own query module: each checks its arguments, allocates its
// results and hands raw pointers to a kernel launcher. Bound one to one by the module
// definition. The queries take the traversal layout beside the hierarchy it was derived
// from and answer exactly as the hierarchy's documented queries do.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// The wide layout of a built hierarchy, float32 [W, 32] on the device of nodes (derived on
// the host). Raises for a hierarchy that build_bvh does not make.
at::Tensor derive_wide_bvh(at::Tensor nodes, at::Tensor triangles);

// bvh_ray_intersect's results, [hit, hit_t, face_idx, hit_point], through the layout.
std::vector<at::Tensor> wide_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor rays_o,
                                           at::Tensor rays_d, float max_t);

// bvh_udf's results, [dist, face_idx, closest, bary], through the layout.
std::vector<at::Tensor> wide_closest_point(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor points);
