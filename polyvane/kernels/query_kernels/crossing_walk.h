// The walks of the crossing queries (all hits, counts, any hit, segment crossings), which
// take every triangle a ray or segment crosses rather than the nearest: order does not
// matter, so no distances are kept, and a query that has its answer (any hit) ends the walk.
//
// Over the wide layout, a node's reached leaf slots are visited at once and its reached
// inner children wait on a stack of node rows, all but one, which is taken next. The stack
// then holds at most three rows per level of the walk's path, 96 for the kMaxWideLevels
// (32) of any layout derived from a hierarchy of build_bvh. A deeper layout (derived from
// a hierarchy that build_bvh does not make) can fill the stack: the walk then ends in the
// documented stored-order walk of the binary hierarchy, restarted, where a query that can
// start over (a count) gives its full answer, and one that cannot (a list) records that it
// was cut short. Bounded like every walk: one unit of work per node expanded and per
// triangle row visited, at most as many as there are wide nodes and triangles together,
// and no row outside the tensors is read.
//
// Brute force is the same query over every triangle row in turn.
#pragma once

#include "bvh_kernels/bvh_walk.h"
#include "platform/dialect.h"
#include "wide_bvh_walk.h"

// Three rows a level of a layout from derive_wide_bvh.
constexpr int kCrossingStackRows = 3 * kMaxWideLevels;

// Query: void slots_reached(const WideNode&, bool (&)[4]) says which children's boxes the
// query may cross a triangle in; bool box_reached(const BVHNode&) the same for a binary
// node; void visit(int row) tests one triangle row; bool done() says that the answer is
// complete; bool restart() forgets what was found, for the fallback walk, and says whether
// it could.
template <typename Query>
struct StoredOrderCrossings {
  Query& query;
  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return !query.done() && query.box_reached(node);
  }
  __device__ __forceinline__ void visit(int row) { query.visit(row); }
};

template <typename Query>
__device__ __forceinline__ void walk_wide_every_reached(const WideHierarchyView& wide,
                                                        Query& query) {
  const WideNode* nodes = wide.nodes;
  const int num_triangles = wide.bvh.num_triangles;
  int pending[kCrossingStackRows];
  int count = 0;
  int work_left = wide.num_nodes + num_triangles;
  int node = wide.num_nodes > 0 ? 0 : -1;
  while (node >= 0 && work_left > 0 && !query.done()) {
    --work_left;
    const WideNode& parent = nodes[node];
    bool reached[kWideArity];
    query.slots_reached(parent, reached);
    node = -1;
    for (int k = 0; k < kWideArity; ++k) {
      if (!reached[k]) continue;
      const int child = __ldg(&parent.child[k]);
      if (child < 0) {
        visit_leaf_slot(parent, k, child, num_triangles, work_left, query);
      } else if (child < wide.num_nodes) {
        if (node < 0) {
          node = child;
        } else if (count < kCrossingStackRows) {
          pending[count++] = child;
        } else {
          if (query.restart()) {
            StoredOrderCrossings<Query> stored_order{query};
            walk_bvh(wide.bvh, stored_order);
          }
          return;
        }
      }
    }
    if (node < 0 && count > 0) node = pending[--count];
  }
}

// Every triangle row in order, until the query has its answer.
template <typename Query>
__device__ __forceinline__ void walk_every_triangle(int num_triangles, Query& query) {
  for (int row = 0; row < num_triangles && !query.done(); ++row) query.visit(row);
}

// The walk a kernel's `every_triangle` flag chooses.
template <typename Query>
__device__ __forceinline__ void walk_crossings(const WideHierarchyView& wide, bool every_triangle,
                                               Query& query) {
  if (every_triangle) {
    walk_every_triangle(wide.bvh.num_triangles, query);
  } else {
    walk_wide_every_reached(wide, query);
  }
}
