// The stackless walk every BVH query makes: from row 0, a node whose box the query accepts
// is entered (an internal node's first child, or a leaf's triangle rows in increasing
// order), and any other node is left for its skip row. A valid hierarchy visits each node
// and each triangle row at most once, so the walk is bounded by the node count in steps and
// by the triangle count in rows visited, and rows outside the tensors end it: a malformed
// hierarchy can neither hang a thread, nor make it do more work than a valid one could, nor
// make it read out of bounds.
#pragma once

#include "../common/dialect.h"
#include "bvh_records.h"

// Query: bool accepts(const BVHNode&) tests a node's box; void visit(int row) takes one
// triangle row of an accepted leaf. The query may tighten what it accepts as it goes.
template <typename Query>
__device__ __forceinline__ void walk_bvh(const HierarchyView& bvh, Query& query) {
  int row = 0;
  int rows_left = bvh.num_triangles;
  for (int steps = 0;
       static_cast<unsigned>(row) < static_cast<unsigned>(bvh.num_nodes) && steps < bvh.num_nodes;
       ++steps) {
    const BVHNode& node = bvh.nodes[row];
    const int skip = __ldg(&node.skip);
    const int begin = __ldg(&node.range_begin);
    const bool entered = query.accepts(node);
    if (entered && begin < 0) {
      // Rows [first, last) within the triangles, no more than the walk has left.
      const int first = ~begin;
      const int last = min(~__ldg(&node.range_end), bvh.num_triangles);
      const int count = last > first ? min(last - first, rows_left) : 0;
      for (int k = first; k < first + count; ++k) query.visit(k);
      rows_left -= count;
      if (rows_left == 0) return;  // every row a valid hierarchy holds has been visited
    }
    // The next row as a select rather than a branch on the box test, whose outcome no
    // predictor can guess.
    row = (entered && begin >= 0) ? begin : skip;
  }
}
