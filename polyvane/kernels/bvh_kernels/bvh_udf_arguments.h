// The argument checks and results of a BVH distance query, shared by its host entry and by
// the queries that walk a layout derived from the same hierarchy.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/distance_results.h"
#include "host/tensor_checks.h"
#include "bvh_udf.h"
#include "hierarchy_arguments.h"

namespace polyvane {

// The hierarchy, then points as float32 rows of three, all on the points' device. Returns
// the parameters without their results.
inline BVHUdfKernelParams check_bvh_udf_arguments(const at::Tensor& nodes,
                                                  const at::Tensor& triangles,
                                                  const at::Tensor& points) {
  const auto rows = check_arguments({nodes_argument(nodes), triangles_argument(triangles),
                                     {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
                                    2);
  BVHUdfKernelParams p{};
  p.bvh = hierarchy_view(nodes, triangles);
  p.num_points = static_cast<int32_t>(rows[2]);
  p.points = points.const_data_ptr<float>();
  return p;
}

// The four results (every entry written by the kernel), their pointers put into p.
inline DistanceResults udf_results(const at::Tensor& points, BVHUdfKernelParams& p) {
  const DistanceResults r = distance_results(points, p.num_points, false);
  p.dist = r.dist.mutable_data_ptr<float>();
  p.face_idx = r.face_idx.mutable_data_ptr<int32_t>();
  p.closest = r.closest.mutable_data_ptr<float>();
  p.bary = r.bary.mutable_data_ptr<float>();
  return r;
}

}  // namespace polyvane
