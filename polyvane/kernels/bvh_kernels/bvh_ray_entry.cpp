// Host entry of bvh_ray_intersect: argument checks, the four results with their miss
// values, and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>

#include "../common/kernel_device.h"
#include "../common/ray_batch.h"
#include "bvh_entries.h"
#include "bvh_ray_arguments.h"
#include "bvh_ray_intersect.h"
#include "bvh_records.h"

std::vector<at::Tensor> bvh_ray_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                               at::Tensor rays_o, at::Tensor rays_d, float max_t) {
  const polyvane::BVHRayCounts counts =
      polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d);

  polyvane::KernelDeviceScope scope(rays_o);
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, counts.num_rays, max_t);
  at::Tensor hit_point = at::empty({counts.num_rays, 3}, rays_o.options());

  launch_bvh_ray_intersect(reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                           reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                           rays_o.const_data_ptr<float>(), rays_d.const_data_ptr<float>(),
                           counts.num_rays, max_t, misses.hit.mutable_data_ptr<bool>(),
                           misses.hit_t.mutable_data_ptr<float>(),
                           misses.face_idx.mutable_data_ptr<int32_t>(),
                           hit_point.mutable_data_ptr<float>(), counts.num_nodes,
                           counts.num_triangles);
  return {misses.hit, misses.hit_t, misses.face_idx, hit_point};
}
