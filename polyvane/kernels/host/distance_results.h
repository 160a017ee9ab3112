// The four results of both nearest-triangle queries, on the device of the points and with
// their float dtype: dist [n], face_idx [n] int32, closest [n, 3] and bary [n, 3].
#pragma once

#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/zeros.h>

#include <cstdint>
#include <vector>

namespace polyvane {

struct DistanceResults {
  at::Tensor dist;
  at::Tensor face_idx;
  at::Tensor closest;
  at::Tensor bary;

  std::vector<at::Tensor> list() const { return {dist, face_idx, closest, bary}; }
};

// Zero-filled, or left uninitialised for a kernel that writes every entry.
inline DistanceResults distance_results(const at::Tensor& points, int32_t num_points,
                                        bool zero_filled) {
  const auto options = points.options();
  const auto make = [&](at::IntArrayRef shape, const at::TensorOptions& o) {
    return zero_filled ? at::zeros(shape, o) : at::empty(shape, o);
  };
  return DistanceResults{make({num_points}, options), make({num_points}, options.dtype(at::kInt)),
                         make({num_points, 3}, options), make({num_points, 3}, options)};
}

}  // namespace polyvane
