// All hits along rays: one thread per ray walks every box its ray enters before max_t.
#include "crossing_queries.h"
#include "crossing_walk.h"
#include "platform/launch.h"
#include "wide_ray_hits.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_ray_hits_kernel(const WideRayHitsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  RayHitList query{CrossingRay::start(p.rays, i, p.wide.bvh.triangles), p.hits, i,
                   p.cut_short};
  walk_crossings(p.wide, p.every_triangle, query);
}

void launch_wide_ray_hits(const WideRayHitsKernelParams& params,
                          const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_ray_hits_kernel>(
      "wide_ray_hits", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
