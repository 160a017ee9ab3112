// Box query over a batch: one thread per query box walks its mesh's hierarchy from that
// mesh's root, entering the nodes whose boxes overlap it.
#include "batch_box_overlaps.h"
#include "batch_root_select.h"
#include "bvh_kernels/box_overlaps.h"
#include "bvh_kernels/bvh_walk.h"
#include "device/vec3.h"
#include "platform/launch.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    batch_box_overlaps_kernel(const BatchBoxOverlapsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_boxes) return;
  const int root = batch_bvh_root(p.batch, i);
  p.box_hit[i] = walk_query_box(load_row3(p.query_min, i), load_row3(p.query_max, i), i,
                                p.bvh.triangles, p.pairs,
                                [&](auto& query) { walk_bvh(p.bvh, query, root); });
}

void launch_batch_box_overlaps(const BatchBoxOverlapsKernelParams& params,
                               const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<batch_box_overlaps_kernel>(
      "batch_box_overlaps", polyvane::one_thread_per_item(params.num_boxes, kThreadsPerBlock),
      stream, params);
}
