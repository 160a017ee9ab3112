// The first walk of the BVH distance query: the nearest triangle row to a point.
//
// The walk enters every node whose box is not farther than its pruning bound and keeps the
// least (squared distance, row) over the triangles it visits (the best starts at 1e30),
// measuring only those whose own box could beat the best. A triangle is never nearer than
// the boxes that hold it (see point_triangle_distance_sq), so every triangle at the
// smallest distance is reached while the bound is at least that distance, and the walk ends
// on the lowest row among them, in any walk order. The bound
// may therefore start at the distance of any triangle, not only at 1e30: seeded from the
// leaf that a greedy descent reaches, it spares the stored-order walk most of the boxes and
// triangles that an unbounded start visits. The nearest-first walk of bvh_udf reaches that
// leaf first anyway and does not seed; the seeded walks serve the variants module.
#pragma once

#include "device/vec3.h"
#include "geometry/finite_corners.h"
#include "geometry/point_aabb_dist_sq.h"
#include "geometry/point_triangle_distance_sq.h"
#include "geometry/triangle_corners.h"
#include "platform/dialect.h"
#include "bvh_records.h"
#include "row_groups.h"

// Nearest point of one triangle row to p, with its weights and squared distance.
struct TrianglePoint {
  float3 point;
  float3 weights;
  float dist_sq;
};

__device__ __forceinline__ TrianglePoint nearest_point_of_row(const Triangle* triangles, int row,
                                                              float3 p) {
  const TriangleCorners t = corners_of(triangles[row]);
  TrianglePoint nearest;
  nearest.dist_sq = point_triangle_distance_sq(p, t.a, t.b, t.c, &nearest.point,
                                               &nearest.weights.x, &nearest.weights.y,
                                               &nearest.weights.z);
  return nearest;
}

struct NearestTriangle {
  float3 p;
  const Triangle* triangles;
  float best_d2;  // squared distance of the best row, 1e30 while there is none
  float bound;    // nodes farther than this are skipped; never above best_d2
  int best_row;   // -1 while no triangle was strictly nearer than 1e30

  __device__ __forceinline__ static NearestTriangle start(float3 p, const Triangle* triangles) {
    return NearestTriangle{p, triangles, 1e30f, 1e30f, -1};
  }

  __device__ __forceinline__ float box_distance(const BVHNode& node) const {
    return point_aabb_dist_sq(p, reinterpret_cast<const float*>(&node.bbox_min),
                              reinterpret_cast<const float*>(&node.bbox_max));
  }

  // A box at exactly the bound is entered (and a NaN distance does not reject): in any
  // order, it may hold a lower row at the best distance.
  __device__ __forceinline__ bool reaches(float dist_sq) const { return !(dist_sq > bound); }

  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return reaches(box_distance(node));
  }

  __device__ __forceinline__ float row_dist_sq(int row) const {
    return nearest_point_of_row(triangles, row, p).dist_sq;
  }

  // Lowers the bound to the row's distance without making it the best: an earlier row at
  // the same distance must still win when the walk reaches it.
  __device__ __forceinline__ void seed(int row) {
    const TriangleCorners t = corners_of(triangles[row]);
    if (!corners_are_finite(t.a, t.b, t.c)) return;  // never the nearest, so no bound either
    const float d2 = row_dist_sq(row);
    if (d2 < bound) bound = d2;
  }

  // Whether a row at squared distance d2 would replace the best: nearer, or as near and
  // lower.
  __device__ __forceinline__ bool beats_best(float d2, int row) const {
    return d2 < best_d2 || (d2 == best_d2 && row < best_row);
  }

  // The nearest row, and among rows at the same distance the lowest: the first in the
  // stored walk's order, whatever order the rows come in.
  __device__ __forceinline__ void visit(int row) {
    const TriangleCorners t = corners_of(triangles[row]);
    const bool finite = corners_are_finite(t.a, t.b, t.c);
    // A triangle is never nearer than its own box (never NaN): a row whose box cannot beat
    // the best could not either, and is passed over without being measured.
    const TriangleBoxGap box = triangle_box_gap(p, t.a, t.b, t.c);
    if (!beats_best(box.dist_sq, row)) return;
    float3 q;
    float3 w;
    const float d2 = point_triangle_distance_sq(p, t.a, t.b, t.c, box, &q, &w.x, &w.y, &w.z);
    take(row, d2, finite);
  }

  // The rows [first, last) of one leaf, in order; on a CPU a group at a time. A group whose
  // boxes are all farther than the best is passed over; otherwise every lane is measured,
  // and the rows are taken in order as visit takes them.
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    for_row_groups(triangles, first, last, num_triangles,
                   [&](const CornerLanes& corners, int lane_of_first, int base, int end) {
                     float outside[3][kTriangleLanes];
                     float gap[kTriangleLanes];
                     int finite[kTriangleLanes];
                     box_gap_lanes(p, corners, outside, gap, finite);
                     bool any = false;
                     for (int row = base; row < end; ++row) {
                       any = any | beats_best(gap[row - base + lane_of_first], row);
                     }
                     if (!any) return;
                     float d2[kTriangleLanes];
                     point_triangle_distance_sq_lanes(p, corners, outside, d2);
                     for (int row = base; row < end; ++row) {
                       const int k = row - base + lane_of_first;
                       if (beats_best(gap[k], row)) take(row, d2[k], finite[k] != 0);
                     }
                   },
                   [&](int row) { visit(row); });
  }

  // Takes row `row`, measured at d2, if it beats the best. Selects, not a branch: whether a
  // triangle of the leaf beats the best is as hard to predict as the box tests. A triangle
  // with a corner that is not finite never does.
  __device__ __forceinline__ void take(int row, float d2, bool finite) {
    const bool better = beats_best(d2, row) && finite;
    bound = better && d2 < bound ? d2 : bound;
    best_d2 = better ? d2 : best_d2;
    best_row = better ? row : best_row;
  }
};

// From the root, follows the child whose box is nearer (the first on equal distances) down
// to a leaf and seeds the query with that leaf's triangle rows. Bounded like the walk: it
// stops at a row outside the nodes and after as many steps as there are nodes.
// Query: float box_distance(const BVHNode&) and void seed(int row).
template <typename Query>
__device__ __forceinline__ void descend_to_nearest_leaf(const HierarchyView& bvh, Query& query) {
  const BVHNode* nodes = bvh.nodes;
  int row = 0;
  for (int steps = 0;
       static_cast<unsigned>(row) < static_cast<unsigned>(bvh.num_nodes) && steps < bvh.num_nodes;
       ++steps) {
    const int begin = __ldg(&nodes[row].range_begin);
    if (begin < 0) {
      const int last = min(~__ldg(&nodes[row].range_end), bvh.num_triangles);
      for (int k = ~begin; k < last; ++k) query.seed(k);
      return;
    }
    row = begin;
    if (begin < bvh.num_nodes - 1 &&
        query.box_distance(nodes[begin + 1]) < query.box_distance(nodes[begin])) {
      row = begin + 1;
    }
  }
}
