// Segment crossings: one thread per segment walks the boxes that its own box overlaps and
// its ray enters before the segment's end.
#include "crossing_queries.h"
#include "crossing_walk.h"
#include "platform/launch.h"
#include "wide_segment_crossings.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_segment_crossings_kernel(const WideSegmentCrossingsKernelParams p) {
  const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (s >= p.num_segs) return;
  SegmentCrossingList query = SegmentCrossingList::start(load_row3(p.seg_verts, 2 * s),
                                                         load_row3(p.seg_verts, 2 * s + 1), p.eps);
  if (query.seg.length <= p.eps) return;
  query.triangles = p.wide.bvh.triangles;
  query.crossings = p.crossings;
  query.segment_row = s;
  query.cut_short = p.cut_short;
  walk_crossings(p.wide, p.every_triangle, query);
}

void launch_wide_segment_crossings(const WideSegmentCrossingsKernelParams& params,
                                   const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_segment_crossings_kernel>(
      "wide_segment_crossings", polyvane::one_thread_per_item(params.num_segs, kThreadsPerBlock),
      stream, params);
}
