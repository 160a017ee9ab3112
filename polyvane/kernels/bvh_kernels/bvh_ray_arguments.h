// The argument checks of a BVH ray query, shared by its host entry and by the benchmark's
// counting build of the same walk.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/ray_batch.h"
#include "host/tensor_checks.h"
#include "bvh_records.h"
#include "hierarchy_arguments.h"

namespace polyvane {

// Device and layout of each tensor in turn, then (beyond what a well-formed call needs)
// what would make the kernel misread its inputs or read past them: element types, whole
// records and rows of three, counts that fit 32-bit row offsets, a direction per origin,
// every tensor on the device of the origins. Returns the hierarchy and the ray count.
inline HierarchyView check_bvh_ray_arguments(const at::Tensor& nodes, const at::Tensor& triangles,
                                             const at::Tensor& rays_o, const at::Tensor& rays_d,
                                             int32_t* num_rays) {
  check_device_and_layout(nodes, "nodes");
  check_device_and_layout(triangles, "triangles");
  check_device_and_layout(rays_o, "rays_o");
  check_device_and_layout(rays_d, "rays_d");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(rays_o.size(0));

  const HierarchyView bvh = hierarchy_view(nodes, triangles);
  check_float32(rays_o, "rays_o");
  check_float32(rays_d, "rays_d");
  *num_rays = check_ray_rows(rays_o, rays_d);
  check_same_device(nodes, "nodes", rays_o, "rays_o");
  check_same_device(triangles, "triangles", rays_o, "rays_o");
  check_same_device(rays_d, "rays_d", rays_o, "rays_o");
  return bvh;
}

}  // namespace polyvane
