// The argument checks of a BVH ray query, shared by its host entry and by the benchmark's
// counting build of the same walk.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "../common/ray_batch.h"
#include "../common/tensor_checks.h"
#include "bvh_records.h"

namespace polyvane {

struct BVHRayCounts {
  int32_t num_nodes;
  int32_t num_triangles;
  int32_t num_rays;
};

// Device and layout of each tensor in turn, then (beyond what a well-formed call needs)
// what would make the kernel misread its inputs or read past them: element types, whole
// records and rows of three, counts that fit 32-bit row offsets, a direction per origin.
inline BVHRayCounts check_bvh_ray_arguments(const at::Tensor& nodes, const at::Tensor& triangles,
                                            const at::Tensor& rays_o, const at::Tensor& rays_d) {
  check_device_and_layout(nodes, "nodes");
  check_device_and_layout(triangles, "triangles");
  check_device_and_layout(rays_o, "rays_o");
  check_device_and_layout(rays_d, "rays_d");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(rays_o.size(0));

  check_float32(nodes, "nodes");
  check_float32(triangles, "triangles");
  check_float32(rays_o, "rays_o");
  check_float32(rays_d, "rays_d");
  check_rows(nodes, "nodes", kNodeWords);
  const int32_t num_nodes = count_of(nodes, "nodes");
  check_rows(triangles, "triangles", kTriangleWords);
  const int32_t num_triangles = count_of(triangles, "triangles");
  return BVHRayCounts{num_nodes, num_triangles, check_ray_rows(rays_o, rays_d)};
}

}  // namespace polyvane
