// Host entry of bvh_ray_intersect: argument checks, the four results with their miss
// values, and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "bvh_entries.h"
#include "bvh_ray_arguments.h"
#include "bvh_ray_intersect.h"

std::vector<at::Tensor> bvh_ray_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                               at::Tensor rays_o, at::Tensor rays_d, float max_t) {
  BVHRayIntersectKernelParams p{};
  int32_t num_rays = 0;
  p.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &num_rays);

  // Misses keep zero hit_point rows, as in the brute-force query.
  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  launch_bvh_ray_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point};
}
