// The BVH box query as the walk sees it: a node is entered when its box overlaps the query
// box, and each triangle of an entered leaf that the box overlaps makes a pair.
#pragma once

#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/aabb_overlap.h"
#include "geometry/triangle_aabb_sat.h"
#include "geometry/triangle_box_overlap.h"
#include "geometry/triangle_corners.h"
#include "platform/dialect.h"
#include "bvh_records.h"

// kCut: the query box's half extents are not all finite (an infinite bound, say), and the box
// is cut for each triangle; otherwise its centre and half extents serve every triangle. Two
// kinds of query rather than a test per triangle, so that the walk of a box of finite extent
// carries no registers for the other kind.
template <bool kCut>
struct BoxOverlaps {
  float3 lo;
  float3 hi;
  float3 center;  // of the box, once per query rather than per triangle
  float3 half;
  const Triangle* triangles;
  HeldPairs<int32_t, int32_t> pairs;  // first: query box row, second: face_index
  int box;
  bool any;  // whether some triangle overlaps the box

  __device__ __forceinline__ static BoxOverlaps start(float3 lo, float3 hi, int box,
                                                      const Triangle* triangles,
                                                      const PairSlots& pairs) {
    return BoxOverlaps{lo,        hi,   (lo + hi) * 0.5f, (hi - lo) * 0.5f, triangles,
                       HeldPairs<int32_t, int32_t>(pairs), box, false};
  }

  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return aabb_overlap(reinterpret_cast<const float*>(&node.bbox_min),
                        reinterpret_cast<const float*>(&node.bbox_max), lo, hi);
  }

  __device__ __forceinline__ void visit(int row) {
    const Triangle& tri = triangles[row];
    const TriangleCorners t = corners_of(tri);
    // triangle_box_overlap, in the walk's own order: the corners' finiteness is taken before
    // the test, since one flag held across it, rather than the nine corners, keeps the walk
    // within its registers; and only a query of kCut cuts the box.
    const bool finite = corners_are_finite(t.a, t.b, t.c);
    float3 c = center;
    float3 h = half;
    if constexpr (kCut) {
      if (!cut_for_triangle(t.a, t.b, t.c, lo, hi, c, h)) return;
    }
    // The plane normal e0 x (vert2 - vert0), both edges from vert0.
    if (!(triangle_aabb_sat<NormalAtFirstVertex>(t.a, t.b, t.c, c, h) && finite)) return;
    any = true;
    pairs.push(box, __ldg(&tri.face_index));
  }
};

// Walks the hierarchy for the query box [lo, hi] of row `box` with walk(query), for the kind
// of query the box needs; returns whether any triangle overlaps the box.
template <typename Walk>
__device__ __forceinline__ bool walk_query_box(float3 lo, float3 hi, int box,
                                               const Triangle* triangles, const PairSlots& pairs,
                                               Walk walk) {
  if (finite3((hi - lo) * 0.5f)) {
    BoxOverlaps<false> query = BoxOverlaps<false>::start(lo, hi, box, triangles, pairs);
    walk(query);
    query.pairs.release();
    return query.any;
  }
  BoxOverlaps<true> query = BoxOverlaps<true>::start(lo, hi, box, triangles, pairs);
  walk(query);
  query.pairs.release();
  return query.any;
}
