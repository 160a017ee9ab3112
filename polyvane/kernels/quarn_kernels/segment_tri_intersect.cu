// Segment-triangle crossings by brute force: one block per segment, its threads sharing out
// the triangles. Each test reads its triangle's box straight from global memory into
// registers: no thread reads another's box, so staging them in shared memory would only
// add a store, a load and two barriers to every pass.
#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/aabb_overlap.h"
#include "geometry/watertight_ray_triangle.h"
#include "platform/block_item_loop.h"
#include "platform/dialect.h"
#include "platform/launch.h"
#include "segment_tri_intersect.h"

namespace {

// How far beyond B a crossing may lie and still count, an absolute length.
constexpr float kBeyondEnd = 1e-6f;
// Crossings no farther than this from A are not crossings, an absolute length.
constexpr float kNearStart = 1e-8f;
// The ray counts as parallel to a triangle when the triangle's area seen along it is at most
// this share of the product of its edges' largest components.
constexpr float kParallel = 1e-8f;

// The segment as every test of its block reads it, computed once per block.
struct SegmentRay {
  WatertightRay ray;  // from A along (B - A) / length, a unit vector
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

// Distance from A along the unit direction at which the segment's ray crosses triangle j,
// or -1: the watertight test, less triangles the ray runs parallel to (|det| at most
// kParallel of the edges' sizes: n . dir at most that share of |e1| |e2| |dir|, in the
// largest components, the same figure at any power-of-two scale).
__device__ __forceinline__ float crossing_distance(const WatertightRay& ray, const float* tri_verts,
                                                   int j) {
  const float3 v0 = load_row3(tri_verts, 3 * j);
  const float3 v1 = load_row3(tri_verts, 3 * j + 1);
  const float3 v2 = load_row3(tri_verts, 3 * j + 2);
  const WatertightHit hit = watertight_ray_triangle(ray, v0, v1, v2);
  if (!hit.inside) return -1.0f;
  const float sizes = largest_magnitude(v1 - v0) * largest_magnitude(v2 - v0);
  if (fabsf(hit.det) <= kParallel * sizes) return -1.0f;
  return hit.t > kNearStart ? hit.t : -1.0f;  // behind or at A, or not a number
}

// Tests triangle j against the segment and records an accepted pair.
__device__ __forceinline__ void test_pair(const SegmentTriIntersectKernelParams& p,
                                          const SegmentRay& seg, int s, int j) {
  if (!aabb_overlap(p.tri_aabb_min + 3 * j, p.tri_aabb_max + 3 * j, seg.box_min, seg.box_max)) {
    return;
  }
  const float tc = crossing_distance(seg.ray, p.tri_verts, j);
  // A miss is -1, a crossing lies beyond 1e-8: the window keeps them up to just beyond B.
  if (!(tc >= -kBeyondEnd && tc <= seg.length + kBeyondEnd)) return;
  push_pair(p.crossings, s, j, tc * seg.inv_length);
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
  if (seg.length <= p.eps) return;
  seg.inv_length = 1.0f / seg.length;
  seg.ray = watertight_ray(a, d * seg.inv_length);
  seg.box_min = per_axis_min(a, b);
  seg.box_max = per_axis_max(a, b);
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
