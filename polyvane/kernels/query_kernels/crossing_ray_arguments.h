// What the ray queries of this module share on the host: their argument table (the
// layout, the hierarchy, the rays and their per-ray or shared t_min), its checks, and the
// kernels' view of the rays.
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Exception.h>

#include <cstdint>

#include "bvh_kernels/hierarchy_arguments.h"
#include "crossing_records.h"
#include "host/tensor_checks.h"
#include "wide_layout_arguments.h"

namespace polyvane {

// t_min, per ray or one for all, as a row of a ray query's argument table.
inline TensorArgument t_min_argument(const at::Tensor& t_min) {
  return {t_min, "t_min", Element::kFloat32, Shape::vector()};
}

// A kernel's step through t_min: 0 for one value that every ray takes, 1 for one per ray.
// Raises for any other length.
inline int32_t t_min_step(const at::Tensor& t_min, int64_t num_rays) {
  TORCH_CHECK(t_min.size(0) == num_rays || t_min.size(0) == 1, "t_min must have shape [1] or [",
              num_rays, "] (one per ray), got ", t_min.sizes());
  return t_min.size(0) == 1 ? 0 : 1;
}

// The checked arguments of a ray query: the layout beside its hierarchy, and the rays.
struct CheckedRays {
  WideHierarchyView wide;
  CrossingRayBatch rays;
};

// layout, nodes, triangles, rays_o [R, 3], rays_d [>= R, 3] and t_min float32 [R] or [1],
// checked in the documented order; max_t is the window's end.
inline CheckedRays check_crossing_rays(const at::Tensor& layout, const at::Tensor& nodes,
                                       const at::Tensor& triangles, const at::Tensor& rays_o,
                                       const at::Tensor& rays_d, const at::Tensor& t_min,
                                       float max_t) {
  const auto rows = check_arguments(
      {layout_argument(layout), nodes_argument(nodes), triangles_argument(triangles),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(3).unnarrowed()},
       t_min_argument(t_min)},
      3);
  CheckedRays checked{};
  checked.wide.bvh = hierarchy_view(nodes, triangles);
  checked.wide.nodes = wide_nodes(layout);
  checked.wide.num_nodes = static_cast<int32_t>(rows[0]);
  checked.rays.rays_o = rays_o.const_data_ptr<float>();
  checked.rays.rays_d = rays_d.const_data_ptr<float>();
  checked.rays.t_min = t_min.const_data_ptr<float>();
  checked.rays.t_min_step = t_min_step(t_min, rows[3]);
  checked.rays.num_rays = static_cast<int32_t>(rows[3]);
  checked.rays.max_t = max_t;
  return checked;
}

}  // namespace polyvane
