// Occlusion along rays: one thread per ray walks the boxes its ray enters before max_t
// until it finds a hit.
#include "crossing_queries.h"
#include "crossing_walk.h"
#include "platform/launch.h"
#include "wide_ray_any_hit.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_ray_any_hit_kernel(const WideRayAnyHitKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  RayAnyHit query{CrossingRay::start(p.rays, i, p.wide.bvh.triangles), false};
  walk_crossings(p.wide, p.every_triangle, query);
  p.hit[i] = query.found;
}

void launch_wide_ray_any_hit(const WideRayAnyHitKernelParams& params,
                             const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_ray_any_hit_kernel>(
      "wide_ray_any_hit", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
