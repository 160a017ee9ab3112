// Host entry of wide_ray_intersect: the checks of bvh_ray_intersect and the layout's, the
// four results with their miss values, and the launch; returns without waiting.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "query_entries.h"
#include "wide_layout_arguments.h"
#include "wide_ray_intersect.h"

std::vector<at::Tensor> wide_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor rays_o,
                                           at::Tensor rays_d, float max_t) {
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(3).unnarrowed()}},
      3);
  WideRayIntersectKernelParams p{};
  const int32_t num_rays = static_cast<int32_t>(rows[3]);
  p.wide.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.wide.nodes = polyvane::wide_nodes(layout);
  p.wide.num_nodes = static_cast<int32_t>(rows[0]);
  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  launch_wide_ray_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point};
}
