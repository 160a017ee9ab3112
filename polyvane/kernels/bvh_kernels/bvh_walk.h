// The stackless walk every BVH query makes: from row 0, a node whose box the query accepts
// is entered (an internal node's first child, or a leaf's triangle rows in increasing
// order), and any other node is left for its skip row. A valid hierarchy visits each node
// and each triangle row at most once, so its walk takes at most as many steps as there are
// nodes and visits at most as many rows as there are triangles. The walk is bounded by that
// sum, one unit per step and per row visited, and rows outside the tensors end it: a
// malformed hierarchy can neither hang a thread, nor make it do more work than a valid
// one's worst case, nor make it read out of bounds.
#pragma once

#include "geometry/triangle_lanes.h"
#include "platform/dialect.h"
#include "bvh_records.h"

// The rows [first, last) of a leaf, in increasing order, one unit of the work left each, as
// long as any is left: on a CPU together to a query that takes a leaf's rows so
// (visit_rows, a group of triangle tests at a time), else one by one to visit, as a GPU
// thread always takes them.
template <typename Query>
__device__ __forceinline__ void visit_row_range(int first, int last, int num_triangles,
                                                int& work_left, Query& query) {
  if constexpr (kGroupedTriangleTests && requires { query.visit_rows(first, last, num_triangles); }) {
    if (last - first > work_left) last = first + (work_left > 0 ? work_left : 0);
    if (first < last) {
      work_left -= last - first;
      query.visit_rows(first, last, num_triangles);
    }
  } else {
    for (int k = first; k < last && work_left > 0; ++k, --work_left) query.visit(k);
  }
}

// A leaf's rows [~begin, ~range_end) within the triangles tensor, as visit_row_range takes
// them. Every walk takes a leaf's rows so.
template <typename Query>
__device__ __forceinline__ void visit_leaf_rows(const HierarchyView& bvh, const BVHNode& leaf,
                                                int begin, int& work_left, Query& query) {
  const int last = min(~__ldg(&leaf.range_end), bvh.num_triangles);
  visit_row_range(~begin, last, bvh.num_triangles, work_left, query);
}

// Query: bool accepts(const BVHNode&) tests a node's box; void visit(int row) takes one
// triangle row of an accepted leaf. The query may tighten what it accepts as it goes. The
// walk starts at `root`: row 0, or the root of one mesh's rows among several meshes'
// hierarchies laid end to end (each root's skip is -1, so the walk ends with its subtree).
template <typename Query>
__device__ __forceinline__ void walk_bvh(const HierarchyView& bvh, Query& query, int root = 0) {
  int row = root;
  // One counter for steps and rows alike: a second one made the ray query spill within its
  // 40 registers. The sum fits 32 bits (each row count is below 2^31 / 3).
  int work_left = bvh.num_nodes + bvh.num_triangles;
  for (; static_cast<unsigned>(row) < static_cast<unsigned>(bvh.num_nodes) && work_left > 0;
       --work_left) {
    const BVHNode& node = bvh.nodes[row];
    const int skip = __ldg(&node.skip);
    const int begin = __ldg(&node.range_begin);
    const bool entered = query.accepts(node);
    if (entered && begin < 0) {
      visit_leaf_rows(bvh, node, begin, work_left, query);
    }
    // The next row as a select rather than a branch on the box test, whose outcome no
    // predictor can guess.
    row = (entered && begin >= 0) ? begin : skip;
  }
}
