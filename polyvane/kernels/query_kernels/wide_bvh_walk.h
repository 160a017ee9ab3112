// The nearest-first walk over the wide layout, the one walk every query of this module
// makes: at a node the query measures its four child boxes at once, the children it still
// reaches go on a stack, farthest first, and the nearest is taken next. A popped child the
// query no longer reaches is dropped. A query whose answer is the least (distance, triangle
// row) over all triangles finds the same answer as the documented walk in any order, since
// every box on the way to that triangle is one the documented walk enters too.
//
// A stack entry names a child slot (node row x 4 + slot), so the stack holds 8 bytes per
// pending child. A node pushes at most three besides the one taken next; 48 entries cover
// sixteen levels of four-wide nodes, some 64 levels of the binary tree the layout was
// derived from, far beyond what its median splits make. A walk that would overflow ends in
// the documented stored-order walk of the binary hierarchy, with the query's best so far,
// which returns the same answer. Bounded like the documented walks: one unit of work per
// node expanded and per triangle row visited, at most as many as there are wide nodes and
// triangles together, and no row outside the tensors is read, whatever the layout holds.
#pragma once

#include "bvh_kernels/bvh_walk.h"
#include "bvh_kernels/ordered_walk.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"

using PendingSlots = PendingEntries<48>;

// Query: void slot_distances(const WideNode&, float (&)[4]) measures a node's four child
// boxes; bool reaches(float) says whether a box at that distance may still hold a triangle
// the query would take; void visit(int row) takes one triangle row, keeping the least
// (distance, row); float box_distance(const BVHNode&) measures a binary node's box for the
// fallback walk. A query may also take a leaf's rows together (see visit_row_range).
// The triangle rows of leaf slot `slot` of `parent`, in increasing order, one unit of the
// work left each, as long as any is left and the rows lie within the triangles.
template <typename Query>
__device__ __forceinline__ void visit_leaf_slot(const WideNode& parent, int slot, int child,
                                                int num_triangles, int& work_left, Query& query) {
  const int first = ~child;
  const int count = __ldg(&parent.count[slot]);
  const int last = count > num_triangles - first ? num_triangles : first + count;
  visit_row_range(first, last, num_triangles, work_left, query);
}

template <typename Query>
__device__ __forceinline__ void walk_wide_nearest_first(const WideHierarchyView& wide,
                                                        Query& query) {
  const WideNode* nodes = wide.nodes;
  const int num_triangles = wide.bvh.num_triangles;
  PendingSlots pending;
  int work_left = wide.num_nodes + num_triangles;
  int node = static_cast<unsigned>(wide.root) < static_cast<unsigned>(wide.num_nodes) ? wide.root : -1;
  while (node >= 0 && work_left > 0) {
    --work_left;
    const WideNode& parent = nodes[node];
    float distance[kWideArity];
    query.slot_distances(parent, distance);
    // The reached children by increasing distance (the lower slot first among equals).
    int order[kWideArity];
    int reached = 0;
#pragma unroll
    for (int k = 0; k < kWideArity; ++k) {
      if (!query.reaches(distance[k])) continue;
      int at = reached++;
      for (; at > 0 && distance[order[at - 1]] > distance[k]; --at) order[at] = order[at - 1];
      order[at] = k;
    }
    if (!pending.has_room_for(reached)) {
      BoxTested<Query> stored_order{query};
      walk_bvh(wide.bvh, stored_order, wide.bvh_root);
      return;
    }
    // All but the nearest wait, farthest first; the nearest is taken at once.
    for (int j = reached - 1; j > 0; --j) {
      pending.push(node * kWideArity + order[j], distance[order[j]]);
    }
    node = -1;
    if (reached > 0) {
      const int child = __ldg(&parent.child[order[0]]);
      if (child >= 0) {
        node = child < wide.num_nodes ? child : -1;
        if (node >= 0) continue;
      } else {
        visit_leaf_slot(parent, order[0], child, num_triangles, work_left, query);
      }
    }
    while (node < 0 && work_left > 0) {
      const int slot = pending.pop_reached(query);
      if (slot < 0) break;
      const WideNode& holder = nodes[slot / kWideArity];
      const int child = __ldg(&holder.child[slot % kWideArity]);
      if (child >= 0) {
        node = child < wide.num_nodes ? child : -1;
      } else {
        visit_leaf_slot(holder, slot % kWideArity, child, num_triangles, work_left, query);
      }
    }
  }
}
