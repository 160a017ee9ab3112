// Host entry of bvh_ray_intersect: argument checks, the four results with their miss
// values, and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/zeros.h>

#include "../common/kernel_device.h"
#include "../common/ray_batch.h"
#include "bvh_entries.h"
#include "bvh_ray_arguments.h"
#include "bvh_ray_intersect.h"

std::vector<at::Tensor> bvh_ray_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                               at::Tensor rays_o, at::Tensor rays_d, float max_t) {
  BVHRayIntersectKernelParams p{};
  p.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &p.num_rays);
  p.max_t = max_t;

  const polyvane::MissResults misses = polyvane::miss_results(rays_o, p.num_rays, max_t);
  // Misses keep zero rows, as in the brute-force query.
  at::Tensor hit_point = at::zeros({p.num_rays, 3}, rays_o.options());
  p.rays_o = rays_o.const_data_ptr<float>();
  p.rays_d = rays_d.const_data_ptr<float>();
  p.hit = misses.hit.mutable_data_ptr<bool>();
  p.hit_t = misses.hit_t.mutable_data_ptr<float>();
  p.face_idx = misses.face_idx.mutable_data_ptr<int32_t>();
  p.hit_point = hit_point.mutable_data_ptr<float>();
  launch_bvh_ray_intersect(p, polyvane::kernel_stream(rays_o));
  return {misses.hit, misses.hit_t, misses.face_idx, hit_point};
}
