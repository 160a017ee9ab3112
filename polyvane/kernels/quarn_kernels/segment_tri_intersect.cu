// Segment-triangle crossings by brute force: one block per segment, its threads sharing out
// the triangles. Each test reads its triangle's box straight from global memory into
// registers: no thread reads another's box, so staging them in shared memory would only
// add a store, a load and two barriers to every pass.
#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/segment_crossing.h"
#include "platform/block_item_loop.h"
#include "platform/dialect.h"
#include "platform/launch.h"
#include "segment_tri_intersect.h"

namespace {

// Tests triangle j against the segment and records an accepted pair.
__device__ __forceinline__ void test_pair(const SegmentTriIntersectKernelParams& p,
                                          const SegmentRay& seg, int s, int j) {
  if (!aabb_overlap(p.tri_aabb_min + 3 * j, p.tri_aabb_max + 3 * j, seg.box_min, seg.box_max)) {
    return;
  }
  const float fraction = segment_crossing(seg, load_row3(p.tri_verts, 3 * j),
                                          load_row3(p.tri_verts, 3 * j + 1),
                                          load_row3(p.tri_verts, 3 * j + 2));
  if (fraction >= 0.0f) push_pair(p.crossings, s, j, fraction);
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    segment_tri_intersection_kernel(const SegmentTriIntersectKernelParams p) {
  const int s = static_cast<int>(blockIdx.x);
  if (s >= p.num_segs) return;
  const SegmentRay seg =
      segment_ray(load_row3(p.seg_verts, 2 * s), load_row3(p.seg_verts, 2 * s + 1), p.eps);
  if (seg.length <= p.eps) return;
  block_item_loop(p.num_tris, [&](int j) { test_pair(p, seg, s, j); });
}

void launch_segment_tri_intersect(const SegmentTriIntersectKernelParams& params,
                                  const polyvane::KernelStream& stream) {
  // One block per segment on grid x, which holds up to 2^31 - 1 blocks: any int32 count.
  const polyvane::LaunchShape shape{dim3(static_cast<unsigned int>(params.num_segs)),
                                    dim3(kThreadsPerBlock), 0};
  polyvane::launch_kernel<segment_tri_intersection_kernel>("segment_tri_intersect", shape, stream,
                                                           params);
}
