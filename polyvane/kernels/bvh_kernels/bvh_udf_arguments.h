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

// Device and layout of each tensor in turn, then (beyond what a well-formed call needs)
// what the kernel would misread or read past: the hierarchy's records, points as float32
// rows of three, and tensors on another device than the results. Returns the parameters
// without their results.
inline BVHUdfKernelParams check_bvh_udf_arguments(const at::Tensor& nodes,
                                                  const at::Tensor& triangles,
                                                  const at::Tensor& points) {
  check_device_and_layout(nodes, "nodes");
  check_device_and_layout(triangles, "triangles");
  check_device_and_layout(points, "points");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(points.size(0));
  BVHUdfKernelParams p{};
  p.bvh = hierarchy_view(nodes, triangles);
  check_float32(points, "points");
  check_rows(points, "points", 3);
  p.num_points = count_of(points, "points");
  check_same_device(nodes, "nodes", points, "points");
  check_same_device(triangles, "triangles", points, "points");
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
