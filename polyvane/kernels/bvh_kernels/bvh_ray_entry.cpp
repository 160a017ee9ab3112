// Host entry of bvh_ray_intersect: argument checks, the four results with their miss
// values, and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>

#include <cstdint>

#include "../common/kernel_device.h"
#include "../common/ray_batch.h"
#include "../common/tensor_checks.h"
#include "bvh_entries.h"
#include "bvh_ray_intersect.h"
#include "bvh_records.h"

std::vector<at::Tensor> bvh_ray_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                               at::Tensor rays_o, at::Tensor rays_d, float max_t) {
  polyvane::check_device_and_layout(nodes, "nodes");
  polyvane::check_device_and_layout(triangles, "triangles");
  polyvane::check_device_and_layout(rays_o, "rays_o");
  polyvane::check_device_and_layout(rays_d, "rays_d");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(rays_o.size(0));

  // The kernel reads all four as float32 words, the hierarchy as whole records; anything
  // else would be misread or read past its end.
  polyvane::check_float32(nodes, "nodes");
  polyvane::check_float32(triangles, "triangles");
  polyvane::check_float32(rays_o, "rays_o");
  polyvane::check_float32(rays_d, "rays_d");
  polyvane::check_rows(nodes, "nodes", kNodeWords);
  const int32_t num_nodes = polyvane::count_of(nodes, "nodes");
  polyvane::check_rows(triangles, "triangles", kTriangleWords);
  const int32_t num_triangles = polyvane::count_of(triangles, "triangles");
  const int32_t num_rays = polyvane::check_ray_rows(rays_o, rays_d);

  polyvane::KernelDeviceScope scope(rays_o);
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, num_rays, max_t);
  at::Tensor hit_point = at::empty({num_rays, 3}, rays_o.options());

  launch_bvh_ray_intersect(reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                           reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                           rays_o.const_data_ptr<float>(), rays_d.const_data_ptr<float>(),
                           num_rays, max_t, misses.hit.mutable_data_ptr<bool>(),
                           misses.hit_t.mutable_data_ptr<float>(),
                           misses.face_idx.mutable_data_ptr<int32_t>(),
                           hit_point.mutable_data_ptr<float>(), num_nodes, num_triangles);
  return {misses.hit, misses.hit_t, misses.face_idx, hit_point};
}
