// Host checks of the two hierarchy tensors that every BVH query takes, beyond those its
// callers are promised: what would make a kernel misread them or read past them.
#pragma once

#include <ATen/core/Tensor.h>

#include "host/tensor_checks.h"
#include "bvh_records.h"

namespace polyvane {

// float32 nodes [N, 9] and triangles [F, 10] within 32-bit row offsets, as kernels see them.
inline HierarchyView hierarchy_view(const at::Tensor& nodes, const at::Tensor& triangles) {
  check_float32(nodes, "nodes");
  check_float32(triangles, "triangles");
  check_rows(nodes, "nodes", kNodeWords);
  check_rows(triangles, "triangles", kTriangleWords);
  return HierarchyView{reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                       reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                       count_of(nodes, "nodes"), count_of(triangles, "triangles")};
}

}  // namespace polyvane
