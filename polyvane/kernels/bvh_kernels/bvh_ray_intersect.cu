// BVH ray query: one thread per ray walks the hierarchy nearest box first, pruning against
// its nearest hit.
#include "device/vec3.h"
#include "platform/launch.h"
#include "bvh_ray_intersect.h"
#include "nearest_ray_hit.h"
#include "ordered_walk.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    bvh_ray_intersect_kernel(const BVHRayIntersectKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  NearestRayHit query = NearestRayHit::start(p.rays, i, p.bvh.triangles);
  walk_bvh_nearest_first(p.bvh, query);
  store_ray_hit(p.rays, i, query);
}

void launch_bvh_ray_intersect(const BVHRayIntersectKernelParams& params,
                              const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<bvh_ray_intersect_kernel>(
      "bvh_ray_intersect", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
