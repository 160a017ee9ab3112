// Host entries of the crossing ray queries: all hits, hit counts and any hit. Each checks
// its arguments (check_crossing_rays), makes its results and launches; the list of hits
// is complete, in one run or two, as the pair queries' are.
#include <ATen/ATen.h>

#include <algorithm>
#include <cstdint>

#include "crossing_ray_arguments.h"
#include "host/kernel_device.h"
#include "host/pair_results.h"
#include "query_entries.h"
#include "wide_ray_any_hit.h"
#include "wide_ray_hit_count.h"
#include "walk_cut_short.h"
#include "wide_ray_hits.h"

std::vector<at::Tensor> wide_ray_hits(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                                      at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min,
                                      float max_t, bool every_triangle) {
  const polyvane::CheckedRays checked = polyvane::check_crossing_rays(
      layout, nodes, triangles, rays_o, rays_d, t_min, max_t);
  WideRayHitsKernelParams p{};
  p.wide = checked.wide;
  p.rays = checked.rays;
  p.every_triangle = every_triangle;
  const at::Tensor cut_short = polyvane::cut_short_counter(rays_o);
  p.cut_short = cut_short.mutable_data_ptr<int>();
  // Room for four hits a ray at first: camera rays through a closed surface mostly have
  // two; more costs a second run into buffers of the exact count.
  const int64_t first_capacity =
      std::min<int64_t>(4 * int64_t{p.rays.num_rays} + 8192, polyvane::kMaxPairsPerCall);
  const polyvane::KernelStream stream = polyvane::kernel_stream(rays_o);
  std::vector<at::Tensor> hits = polyvane::all_pair_rows<int64_t, int32_t, float, float, float>(
      "wide_ray_hits", "hits", rays_o, first_capacity, "fewer rays",
      [&](const RayHitSlots& slots) {
        p.hits = slots;
        launch_wide_ray_hits(p, stream);
      });
  polyvane::check_not_cut_short("wide_ray_hits", "rays", cut_short);
  return hits;
}

at::Tensor wide_ray_hit_count(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                              at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min, float max_t,
                              bool every_triangle) {
  const polyvane::CheckedRays checked = polyvane::check_crossing_rays(
      layout, nodes, triangles, rays_o, rays_d, t_min, max_t);
  WideRayHitCountKernelParams p{};
  p.wide = checked.wide;
  p.rays = checked.rays;
  p.every_triangle = every_triangle;
  at::Tensor count = at::empty({p.rays.num_rays}, rays_o.options().dtype(at::kInt));
  p.count = count.mutable_data_ptr<int32_t>();
  launch_wide_ray_hit_count(p, polyvane::kernel_stream(rays_o));
  return count;
}

at::Tensor wide_ray_any_hit(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                            at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min, float max_t,
                            bool every_triangle) {
  const polyvane::CheckedRays checked = polyvane::check_crossing_rays(
      layout, nodes, triangles, rays_o, rays_d, t_min, max_t);
  WideRayAnyHitKernelParams p{};
  p.wide = checked.wide;
  p.rays = checked.rays;
  p.every_triangle = every_triangle;
  at::Tensor hit = at::empty({p.rays.num_rays}, rays_o.options().dtype(at::kBool));
  p.hit = hit.mutable_data_ptr<bool>();
  launch_wide_ray_any_hit(p, polyvane::kernel_stream(rays_o));
  return hit;
}
