// Host entry of wide_ray_intersect: the checks of bvh_ray_intersect, the layout's and
// t_min's, the four results with their miss values, and the launch; returns without waiting.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "bvh_kernels/hierarchy_arguments.h"
#include "crossing_ray_arguments.h"
#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "layout_query_launches.h"
#include "query_entries.h"
#include "wide_layout_arguments.h"
#include "wide_ray_intersect.h"

// Finds the nearest hit of each ray at or beyond its t_min. The entry checks all six tensors in
// one table, even when every_triangle makes the kernel skip the boxes, and hands over to
// launch_nearest_hits with a default BatchRoots, meaning no batch. That function repeats no table
// check; it gathers pointers, counts and result buffers into one parameter record and launches.
std::vector<at::Tensor> wide_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor rays_o,
                                           at::Tensor rays_d, at::Tensor t_min, float max_t,
                                           bool every_triangle) {
  using polyvane::Element, polyvane::Shape;
  polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(3).unnarrowed()},
       polyvane::t_min_argument(t_min)},
      3);
  return polyvane::launch_nearest_hits(layout, nodes, triangles, rays_o, rays_d, t_min, max_t, every_triangle,
                                       BatchRoots{});
}

std::vector<at::Tensor> polyvane::launch_nearest_hits(const at::Tensor& layout, const at::Tensor& nodes,
                                                      const at::Tensor& triangles, const at::Tensor& rays_o,
                                                      const at::Tensor& rays_d, const at::Tensor& t_min,
                                                      float max_t, bool every_triangle,
                                                      const BatchRoots& batch) {
  const int32_t num_rays = static_cast<int32_t>(rays_o.size(0));
  WideRayIntersectKernelParams p{};
  // The binary hierarchy goes along with the wide nodes because the brute-force path takes its
  // triangles from this view, and the wide walk falls back to it when its stack would overflow.
  p.wide.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.wide.nodes = polyvane::wide_nodes(layout);
  p.wide.num_nodes = static_cast<int32_t>(layout.size(0));
  // Made before the ray view, which takes these results as an argument.
  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  p.every_triangle = every_triangle;
  p.t_min = t_min.const_data_ptr<float>();
  // The step lets one value serve all rays: for 1000 rays and a t_min of shape [1] it is 0, so ray
  // 999 uses element 0; with 1000 values it is 1.
  p.t_min_step = polyvane::t_min_step(t_min, num_rays);
  p.batch = batch;
  launch_wide_ray_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point};
}
