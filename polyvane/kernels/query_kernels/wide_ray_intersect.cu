// Ray query over the wide layout: one thread per ray walks it nearest box first, pruning
// against its nearest hit; or, by brute force, tests every triangle.
#include "batch_root_select.h"
#include "platform/launch.h"
#include "wide_bvh_walk.h"
#include "wide_queries.h"
#include "wide_ray_intersect.h"

// kBatch: the rays belong to several meshes laid end to end (p.batch), each walking its own;
// a kernel of its own, so that the single mesh's carries nothing of the batch.
template <bool kBatch>
__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_ray_intersect_kernel(const WideRayIntersectKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  WideNearestRayHit query = WideNearestRayHit::start(
      p.rays, i, p.wide.bvh.triangles, p.t_min[static_cast<int64_t>(i) * p.t_min_step]);
  if (!kBatch && p.every_triangle) {
    for (int row = 0; row < p.wide.bvh.num_triangles; ++row) query.visit(row);
  } else {
    WideHierarchyView view = p.wide;
    if constexpr (kBatch) select_batch_roots(p.batch, view, i);
    walk_wide_nearest_first(view, query);
  }
  store_ray_hit(p.rays, i, query);
}

void launch_wide_ray_intersect(const WideRayIntersectKernelParams& params,
                               const polyvane::KernelStream& stream) {
  const polyvane::LaunchShape shape = polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock);
  if (params.batch.query_mesh != nullptr) {
    polyvane::launch_kernel<wide_ray_intersect_kernel<true>>("batch_ray_intersect", shape, stream, params);
  } else {
    polyvane::launch_kernel<wide_ray_intersect_kernel<false>>("wide_ray_intersect", shape, stream, params);
  }
}
