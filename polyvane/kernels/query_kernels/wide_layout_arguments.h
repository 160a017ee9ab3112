// The wide layout tensor that every query of this module takes, as a row of its argument
// table, and the nodes a kernel reads from it once it is checked.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/tensor_checks.h"
#include "wide_bvh_records.h"

namespace polyvane {

// float32 [W, 32], within 32-bit offsets of its rows.
inline TensorArgument layout_argument(const at::Tensor& layout) {
  return {layout, "layout", Element::kFloat32,
          Shape::rows_of(kWideNodeWords).within_offsets_of(kWideNodeWords)};
}

inline const WideNode* wide_nodes(const at::Tensor& layout) {
  return reinterpret_cast<const WideNode*>(layout.const_data_ptr<float>());
}

}  // namespace polyvane
