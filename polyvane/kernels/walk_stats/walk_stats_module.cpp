// polyvane._walk_stats: benchmark-only module (CMake option POLYVANE_WALK_STATS) that runs
// the BVH queries' walks through counters, for the work per query that any device does.
#include <torch/extension.h>

#include "../bvh_kernels/bvh_ray_arguments.h"
#include "../common/kernel_device.h"
#include "walk_stats_kernels.h"

namespace {

// [hit_t, face_idx, boxes_tested, triangles_tested] per ray of bvh_ray_intersect's walk.
std::vector<at::Tensor> ray_walk_stats(at::Tensor nodes, at::Tensor triangles, at::Tensor rays_o,
                                       at::Tensor rays_d, float max_t) {
  RayWalkStatsKernelParams p{};
  p.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &p.num_rays);
  p.max_t = max_t;
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, p.num_rays, max_t);
  at::Tensor boxes = at::zeros({p.num_rays}, misses.face_idx.options());
  at::Tensor tested = at::zeros({p.num_rays}, misses.face_idx.options());
  p.rays_o = rays_o.const_data_ptr<float>();
  p.rays_d = rays_d.const_data_ptr<float>();
  p.hit_t = misses.hit_t.mutable_data_ptr<float>();
  p.face_idx = misses.face_idx.mutable_data_ptr<int32_t>();
  p.boxes_tested = boxes.mutable_data_ptr<int32_t>();
  p.triangles_tested = tested.mutable_data_ptr<int32_t>();
  launch_ray_walk_stats(p, polyvane::kernel_stream(rays_o));
  return {misses.hit_t, misses.face_idx, boxes, tested};
}

}  // namespace

PYBIND11_MODULE(_walk_stats, m) {
  m.def("ray_walk_stats", &ray_walk_stats,
        "Per ray of bvh_ray_intersect's walk: hit_t, face_idx, boxes tested, triangles tested");
}
