// The host check of a wide layout tensor that every query of this module takes.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/tensor_checks.h"
#include "wide_bvh_records.h"

namespace polyvane {

// float32 [W, 32] on the device of `anchor`, within 32-bit slot numbers (row x 4 + slot).
inline const WideNode* wide_layout_view(const at::Tensor& layout, const at::Tensor& anchor,
                                        const char* anchor_name, int32_t* num_nodes) {
  check_float32(layout, "layout");
  check_rows(layout, "layout", kWideNodeWords);
  *num_nodes = count_of(layout, "layout", kWideNodeWords);
  check_same_device(layout, "layout", anchor, anchor_name);
  return reinterpret_cast<const WideNode*>(layout.const_data_ptr<float>());
}

}  // namespace polyvane
