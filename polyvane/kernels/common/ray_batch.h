// What the two nearest-hit ray queries share on the host: the shape checks of a batch of
// rays and the results that start out holding a miss for every ray.
#pragma once

#include <ATen/core/Tensor.h>
#include <ATen/ops/full.h>
#include <ATen/ops/zeros.h>
#include <c10/util/Exception.h>

#include <cstdint>

#include "tensor_checks.h"

namespace polyvane {

// Rows of three for origins and directions, at least as many directions as origins (a
// kernel reads one of each per ray); returns the ray count.
inline int32_t check_ray_rows(const at::Tensor& rays_o, const at::Tensor& rays_d) {
  return check_paired_rows(rays_o, "rays_o", rays_d, "rays_d");
}

// hit false, hit_t max_t and face_idx -1 for every ray, on the device of `like` and with
// its float dtype for hit_t.
struct MissResults {
  at::Tensor hit;
  at::Tensor hit_t;
  at::Tensor face_idx;
};

inline MissResults miss_results(const at::Tensor& like, int32_t num_rays, float max_t) {
  const auto options = like.options();
  return MissResults{at::zeros({num_rays}, options.dtype(at::kBool)),
                     at::full({num_rays}, max_t, options),
                     at::full({num_rays}, -1, options.dtype(at::kInt))};
}

}  // namespace polyvane
