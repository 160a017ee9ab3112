// The BVH box query as the walk sees it: a node is entered when its box overlaps the query
// box, and each triangle of an entered leaf that the box overlaps makes a pair.
#pragma once

#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/aabb_overlap.h"
#include "geometry/triangle_aabb_sat.h"
#include "geometry/triangle_corners.h"
#include "platform/dialect.h"
#include "bvh_records.h"

// The BVH query's test of one triangle record against the box of centre `center` and half
// extents `half`, with the plane normal e0 x (vert2 - vert0).
__device__ __forceinline__ bool triangle_aabb_sat(const Triangle& tri, float3 center, float3 half) {
  const TriangleCorners t = corners_of(tri);
  return triangle_aabb_sat_with<NormalAtFirstVertex>(t.a, t.b, t.c, center, half);
}

struct BoxOverlaps {
  float3 lo;
  float3 hi;
  float3 center;  // of the box, once per query rather than per triangle
  float3 half;
  const Triangle* triangles;
  PairSlots pairs;  // first: query box row, second: face_index
  int box;
  bool any;  // whether some triangle overlaps the box

  __device__ __forceinline__ static BoxOverlaps start(float3 lo, float3 hi, int box,
                                                      const Triangle* triangles,
                                                      const PairSlots& pairs) {
    return BoxOverlaps{lo, hi, (lo + hi) * 0.5f, (hi - lo) * 0.5f, triangles, pairs, box, false};
  }

  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return aabb_overlap(reinterpret_cast<const float*>(&node.bbox_min),
                        reinterpret_cast<const float*>(&node.bbox_max), lo, hi);
  }

  __device__ __forceinline__ void visit(int row) {
    const Triangle& tri = triangles[row];
    if (!triangle_aabb_sat(tri, center, half)) return;
    any = true;
    push_pair(pairs, box, __ldg(&tri.face_index));
  }
};
