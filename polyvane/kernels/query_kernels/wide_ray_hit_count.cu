// Hit counts along rays: one thread per ray walks every box its ray enters before max_t.
#include "crossing_queries.h"
#include "crossing_walk.h"
#include "platform/launch.h"
#include "wide_ray_hit_count.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_ray_hit_count_kernel(const WideRayHitCountKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  RayHitCount query{CrossingRay::start(p.rays, i, p.wide.bvh.triangles), 0};
  walk_crossings(p.wide, p.every_triangle, query);
  p.count[i] = query.count;
}

void launch_wide_ray_hit_count(const WideRayHitCountKernelParams& params,
                               const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_ray_hit_count_kernel>(
      "wide_ray_hit_count", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
