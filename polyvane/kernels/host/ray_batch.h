// What the nearest-hit ray queries share on the host: the shape checks of a batch of rays,
// the results that start out holding a miss for every ray, and the kernels' view of both.
#pragma once

#include <ATen/core/Tensor.h>
#include <ATen/ops/full.h>
#include <ATen/ops/zeros.h>
#include <c10/util/Exception.h>

#include <cstdint>

#include "device/ray_batch_view.h"
#include "tensor_checks.h"

namespace polyvane {

// hit false, hit_t max_t, face_idx -1 and a zero hit_point row for every ray, on the device
// of `like` and with its float dtype for hit_t and hit_point.
struct MissResults {
  at::Tensor hit;
  at::Tensor hit_t;
  at::Tensor face_idx;
  at::Tensor hit_point;
};

inline MissResults miss_results(const at::Tensor& like, int32_t num_rays, float max_t) {
  const auto options = like.options();
  return MissResults{at::zeros({num_rays}, options.dtype(at::kBool)),
                     at::full({num_rays}, max_t, options),
                     at::full({num_rays}, -1, options.dtype(at::kInt)),
                     at::zeros({num_rays, 3}, options)};
}

// The kernels' view of num_rays checked rays and of the results they write.
inline RayBatchView ray_batch_view(const at::Tensor& rays_o, const at::Tensor& rays_d,
                                   int32_t num_rays, float max_t, const MissResults& results) {
  RayBatchView rays{};
  rays.rays_o = rays_o.const_data_ptr<float>();
  rays.rays_d = rays_d.const_data_ptr<float>();
  rays.num_rays = num_rays;
  rays.max_t = max_t;
  rays.hit = results.hit.mutable_data_ptr<bool>();
  rays.hit_t = results.hit_t.mutable_data_ptr<float>();
  rays.face_idx = results.face_idx.mutable_data_ptr<int32_t>();
  rays.hit_point = results.hit_point.mutable_data_ptr<float>();
  return rays;
}

}  // namespace polyvane
