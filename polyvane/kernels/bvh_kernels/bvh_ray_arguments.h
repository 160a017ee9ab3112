// The argument checks of a BVH ray query, shared by its host entry and by the benchmark's
// counting build of the same walk.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/tensor_checks.h"
#include "bvh_records.h"
#include "hierarchy_arguments.h"

namespace polyvane {

// The hierarchy, then float32 origins and at least as many directions, rows of three, all on
// the origins' device. Returns the hierarchy and the ray count.
inline HierarchyView check_bvh_ray_arguments(const at::Tensor& nodes, const at::Tensor& triangles,
                                             const at::Tensor& rays_o, const at::Tensor& rays_d,
                                             int32_t* num_rays) {
  const auto rows = check_arguments(
      {nodes_argument(nodes), triangles_argument(triangles),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(2).unnarrowed()}},
      2);
  *num_rays = static_cast<int32_t>(rows[2]);
  return hierarchy_view(nodes, triangles);
}

}  // namespace polyvane
