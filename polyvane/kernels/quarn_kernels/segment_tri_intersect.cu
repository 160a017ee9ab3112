// Segment-triangle crossings by brute force: one block per segment, its threads sharing out
// the triangles 256 at a time. Each pass stages the threads' triangle boxes through the
// block's shared memory, between two barriers, then tests box and crossing. Everything the
// passes read besides a thread's own slot is the segment's, the same in every thread.
#include "device/vec3.h"
#include "geometry/aabb_overlap.h"
#include "geometry/ray_triangle.h"
#include "platform/block_passes.h"
#include "platform/dialect.h"
#include "platform/launch.h"
#include "segment_tri_intersect.h"

namespace {

// 256 minimum corners, then 256 maximum corners, three floats each.
constexpr std::size_t kStagedBoxBytes = 2 * 3 * kThreadsPerBlock * sizeof(float);
// How far beyond B a crossing may lie and still count, an absolute length.
constexpr float kBeyondEnd = 1e-6f;

// The segment as every test of its block reads it, computed once per block.
struct SegmentRay {
  float3 origin;     // A
  float3 direction;  // (B - A) / length, a unit vector
  float length;
  float inv_length;
  float3 box_min;
  float3 box_max;
};

__device__ __forceinline__ float3 per_axis_min(float3 a, float3 b) {
  return make_float3(min(a.x, b.x), min(a.y, b.y), min(a.z, b.z));
}
__device__ __forceinline__ float3 per_axis_max(float3 a, float3 b) {
  return make_float3(max(a.x, b.x), max(a.y, b.y), max(a.z, b.z));
}

// Tests triangle j, whose box this thread staged at staged_min and staged_max, and records
// an accepted pair.
__device__ __forceinline__ void test_pair(const SegmentTriIntersectKernelParams& p,
                                          const SegmentRay& seg, int s, int j,
                                          const float* staged_min, const float* staged_max) {
  const float3 box_min = make_float3(staged_min[0], staged_min[1], staged_min[2]);
  const float3 box_max = make_float3(staged_max[0], staged_max[1], staged_max[2]);
  if (!aabb_overlap(box_min, box_max, seg.box_min, seg.box_max)) return;
  float u;
  float v;
  const float tc = ray_triangle_intersect(seg.origin, seg.direction, load_row3(p.tri_verts, 3 * j),
                                          load_row3(p.tri_verts, 3 * j + 1),
                                          load_row3(p.tri_verts, 3 * j + 2), &u, &v);
  // A miss is -1, a hit lies beyond 1e-8: the window keeps hits up to just beyond B.
  if (!(tc >= -kBeyondEnd && tc <= seg.length + kBeyondEnd)) return;
  const unsigned long long slot = atomicAdd(p.pair_counter, 1ull);
  if (slot >= static_cast<unsigned long long>(p.max_pairs)) return;  // counted, no room
  p.pair_seg[slot] = s;
  p.pair_tri[slot] = j;
  p.pair_frac[slot] = tc * seg.inv_length;
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    segment_tri_intersection_kernel(const SegmentTriIntersectKernelParams p) {
  const int s = static_cast<int>(blockIdx.x);
  if (s >= p.num_segs) return;
  const float3 a = load_row3(p.seg_verts, 2 * s);
  const float3 b = load_row3(p.seg_verts, 2 * s + 1);
  const float3 d = b - a;
  SegmentRay seg;
  seg.length = sqrtf(dot(d, d));
  // Every exit before the passes is the same for the whole block, so either every thread
  // takes part in the passes or none does.
  if (seg.length <= p.eps) return;
  seg.inv_length = 1.0f / seg.length;
  seg.origin = a;
  seg.direction = d * seg.inv_length;
  if (p.num_tris < 1) return;
  seg.box_min = per_axis_min(a, b);
  seg.box_max = per_axis_max(a, b);

  // Thread t's box slots: minimum corners at float 3t, maximum corners 256 corners later.
  float* const staged = dynamic_shared_memory<float>();
  block_staged_passes(
      p.num_tris,
      [&](int t, int j) {
        for (int k = 0; k < 3; ++k) {
          staged[3 * t + k] = __ldg(p.tri_aabb_min + 3 * j + k);
          staged[3 * (kThreadsPerBlock + t) + k] = __ldg(p.tri_aabb_max + 3 * j + k);
        }
      },
      [&](int t, int j) {
        test_pair(p, seg, s, j, staged + 3 * t, staged + 3 * (kThreadsPerBlock + t));
      });
}

void launch_segment_tri_intersect(const SegmentTriIntersectKernelParams& params,
                                  const polyvane::KernelStream& stream) {
  // One block per segment on grid x, which holds up to 2^31 - 1 blocks: any int32 count.
  const polyvane::LaunchShape shape{dim3(static_cast<unsigned int>(params.num_segs)),
                                    dim3(kThreadsPerBlock), kStagedBoxBytes};
  polyvane::launch_kernel("segment_tri_intersect", segment_tri_intersection_kernel, shape,
                          stream, params);
}
