// The nearest-first walk: at an internal node both children's boxes are measured, the
// nearer child is entered first and the other is kept on a short stack, to be entered only
// if the query still reaches it when the walk comes back to it. A query whose answer is
// the least (distance, triangle row) over all triangles then finds the same answer as the
// stored-order walk, whatever the order, and prunes far more: once the near side holds a
// result, the far side's boxes lie beyond it.
//
// The stack holds one pending child per level, so 32 entries cover every hierarchy the
// builder makes (its median splits keep the depth at log2 of the leaf count). A hierarchy
// deeper than that, which only a malformed one can be, ends in the stored-order walk over
// the whole tree with the query's best so far, which returns the same answer. Bounded like
// that walk: one unit of work per step and per triangle row visited, at most as many as
// there are nodes and triangles together (a valid hierarchy's worst case), and no row
// outside the tensors is read.
#pragma once

#include "platform/dialect.h"
#include "bvh_records.h"
#include "bvh_walk.h"

// What a nearest-first walk will come back to: entries (node rows, or the slots of a wider
// layout's children), each with the query's distance to its box.
template <int Capacity>
struct PendingEntries {
  static constexpr int kCapacity = Capacity;
  int entries[kCapacity];
  float distances[kCapacity];
  int count = 0;

  __device__ __forceinline__ bool has_room_for(int n) const { return count + n <= kCapacity; }

  __device__ __forceinline__ void push(int entry, float distance) {
    entries[count] = entry;
    distances[count] = distance;
    ++count;
  }

  // The most recently pushed entry that the query still reaches, or -1 when none is left;
  // the others are dropped, their boxes now beyond the query's best.
  template <typename Query>
  __device__ __forceinline__ int pop_reached(const Query& query) {
    while (count > 0) {
      --count;
      if (query.reaches(distances[count])) return entries[count];
    }
    return -1;
  }
};

using PendingNodes = PendingEntries<32>;

// A nearest-first query seen as the stored-order walk's query, for the overflow fallback.
template <typename Query>
struct BoxTested {
  Query& query;
  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return query.reaches(query.box_distance(node));
  }
  __device__ __forceinline__ void visit(int row) { query.visit(row); }
};

// Query: float box_distance(const BVHNode&) measures a node's box (entry distance, squared
// distance, ...); bool reaches(float) says whether a box at that distance may still hold a
// triangle the query would take; void visit(int row) takes one triangle row. visit must
// keep the least (distance, row) so that the order of the rows does not matter.
template <typename Query>
__device__ __forceinline__ void walk_bvh_nearest_first(const HierarchyView& bvh, Query& query) {
  const BVHNode* nodes = bvh.nodes;
  if (bvh.num_nodes < 1 || !query.reaches(query.box_distance(nodes[0]))) return;
  PendingNodes pending;
  // Steps and rows in one budget, as in the stored-order walk.
  int work_left = bvh.num_nodes + bvh.num_triangles;
  int row = 0;
  while (row >= 0 && work_left > 0) {
    --work_left;
    const int begin = __ldg(&nodes[row].range_begin);
    if (begin >= 0) {
      // The builder puts the two children at rows begin and begin + 1.
      if (begin < bvh.num_nodes - 1) {
        const float first = query.box_distance(nodes[begin]);
        const float second = query.box_distance(nodes[begin + 1]);
        const bool first_in = query.reaches(first);
        const bool second_in = query.reaches(second);
        if (first_in || second_in) {
          const bool second_nearer = !first_in || (second_in && second < first);
          if (first_in && second_in) {
            if (!pending.has_room_for(1)) {
              BoxTested<Query> stored_order{query};
              walk_bvh(bvh, stored_order);
              return;
            }
            pending.push(second_nearer ? begin : begin + 1, second_nearer ? first : second);
          }
          row = begin + (second_nearer ? 1 : 0);
          continue;
        }
      }
    } else {
      visit_leaf_rows(bvh, nodes[row], begin, work_left, query);
    }
    row = pending.pop_reached(query);
  }
}
