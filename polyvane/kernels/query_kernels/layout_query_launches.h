// The launches behind the layout's nearest-point and nearest-hit entries, for one mesh and
// for a batch alike, once the entry has checked its arguments: the results with their fill
// values, the parameters, and the launch (returning without waiting for it). A null
// batch.query_mesh is one mesh.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

#include "batch_roots.h"

namespace polyvane {

// [dist, face_idx, closest, bary] of points through the layout.
std::vector<at::Tensor> launch_closest_points(const at::Tensor& layout, const at::Tensor& nodes,
                                              const at::Tensor& triangles, const at::Tensor& points,
                                              const BatchRoots& batch);

// [hit, hit_t, face_idx, hit_point] of the rays through the layout (or, with every_triangle,
// over every triangle row).
std::vector<at::Tensor> launch_nearest_hits(const at::Tensor& layout, const at::Tensor& nodes,
                                            const at::Tensor& triangles, const at::Tensor& rays_o,
                                            const at::Tensor& rays_d, const at::Tensor& t_min,
                                            float max_t, bool every_triangle,
                                            const BatchRoots& batch);

}  // namespace polyvane
