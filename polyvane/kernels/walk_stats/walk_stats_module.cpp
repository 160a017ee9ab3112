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
  const polyvane::BVHRayCounts counts =
      polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d);
  polyvane::KernelDeviceScope scope(rays_o);
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, counts.num_rays, max_t);
  at::Tensor boxes = at::zeros({counts.num_rays}, misses.face_idx.options());
  at::Tensor tested = at::zeros({counts.num_rays}, misses.face_idx.options());
  launch_ray_walk_stats(reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                        reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                        rays_o.const_data_ptr<float>(), rays_d.const_data_ptr<float>(),
                        counts.num_rays, max_t, misses.hit_t.mutable_data_ptr<float>(),
                        misses.face_idx.mutable_data_ptr<int32_t>(),
                        boxes.mutable_data_ptr<int32_t>(), tested.mutable_data_ptr<int32_t>(),
                        counts.num_nodes, counts.num_triangles);
  return {misses.hit_t, misses.face_idx, boxes, tested};
}

}  // namespace

PYBIND11_MODULE(_walk_stats, m) {
  m.def("ray_walk_stats", &ray_walk_stats,
        "Per ray of bvh_ray_intersect's walk: hit_t, face_idx, boxes tested, triangles tested");
}
