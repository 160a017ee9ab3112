// Host entry of wide_ray_intersect: the checks of bvh_ray_intersect and the layout's, the
// four results with their miss values, and the launch; returns without waiting.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "bvh_kernels/bvh_ray_arguments.h"
#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "query_entries.h"
#include "wide_layout_arguments.h"
#include "wide_ray_intersect.h"

std::vector<at::Tensor> wide_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor rays_o,
                                           at::Tensor rays_d, float max_t) {
  polyvane::check_device_and_layout(layout, "layout");
  WideRayIntersectKernelParams p{};
  int32_t num_rays = 0;
  p.wide.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &num_rays);
  p.wide.nodes = polyvane::wide_layout_view(layout, rays_o, "rays_o", &p.wide.num_nodes);
  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  launch_wide_ray_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point};
}
