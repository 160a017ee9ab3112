// A walk's query seen through counters of the boxes it measures and the triangle rows it
// reads, for the tests and benchmarks that compare walks; the shipped kernels never count.
#pragma once

#include "bvh_kernels/bvh_records.h"
#include "platform/dialect.h"

template <bool kOn>
struct Tally {
  int n = 0;
  __device__ __forceinline__ void add() {
    if constexpr (kOn) ++n;
  }
};

// Forwards to the query whichever of the walks' calls it has, counting boxes and rows.
template <typename Query, bool kOn>
struct Counted {
  Query& query;
  Tally<kOn>& nodes;
  Tally<kOn>& rows;

  __device__ __forceinline__ float box_distance(const BVHNode& node) {
    nodes.add();
    return query.box_distance(node);
  }
  // A wide node's children measured at once count as one node.
  template <typename WideNode, typename Distances>
  __device__ __forceinline__ void slot_distances(const WideNode& node, Distances& distances) {
    nodes.add();
    query.slot_distances(node, distances);
  }
  __device__ __forceinline__ bool reaches(float distance) const { return query.reaches(distance); }
  __device__ __forceinline__ bool accepts(const BVHNode& node) {
    nodes.add();
    return query.accepts(node);
  }
  __device__ __forceinline__ void seed(int row) {
    rows.add();
    query.seed(row);
  }
  __device__ __forceinline__ void visit(int row) {
    rows.add();
    query.visit(row);
  }
};
