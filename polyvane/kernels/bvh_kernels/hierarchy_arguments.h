// The two hierarchy tensors that every BVH query takes, as rows of its argument table, and
// the records a kernel reads from them once they are checked.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/tensor_checks.h"
#include "bvh_records.h"

namespace polyvane {

// float32 nodes [N, 9] and triangles [F, 10] within 32-bit row offsets, as kernels see them;
// a hierarchy not made by build_bvh gives meaningless results but is never read past.
inline TensorArgument nodes_argument(const at::Tensor& nodes) {
  return {nodes, "nodes", Element::kFloat32, Shape::rows_of(kNodeWords)};
}

inline TensorArgument triangles_argument(const at::Tensor& triangles) {
  return {triangles, "triangles", Element::kFloat32, Shape::rows_of(kTriangleWords)};
}

// The records of tensors that passed the checks above.
inline HierarchyView hierarchy_view(const at::Tensor& nodes, const at::Tensor& triangles) {
  return HierarchyView{reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                       reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                       static_cast<int32_t>(nodes.size(0)), static_cast<int32_t>(triangles.size(0))};
}

}  // namespace polyvane
