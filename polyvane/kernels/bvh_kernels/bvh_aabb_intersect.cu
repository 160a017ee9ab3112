// BVH box query: one thread per query box walks the hierarchy, entering the nodes whose
// boxes overlap it.
#include "device/vec3.h"
#include "platform/launch.h"
#include "box_overlaps.h"
#include "bvh_aabb_intersect.h"
#include "bvh_walk.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    bvh_aabb_intersect_kernel(const BVHAabbIntersectKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_boxes) return;
  p.box_hit[i] = walk_query_box(load_row3(p.query_min, i), load_row3(p.query_max, i), i,
                                p.bvh.triangles, p.pairs,
                                [&](auto& query) { walk_bvh(p.bvh, query); });
}

void launch_bvh_aabb_intersect(const BVHAabbIntersectKernelParams& params,
                               const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<bvh_aabb_intersect_kernel>(
      "bvh_aabb_intersect", polyvane::one_thread_per_item(params.num_boxes, kThreadsPerBlock),
      stream, params);
}
