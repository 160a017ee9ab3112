// The second walk of the BVH distance query: the first triangle row, in walk order, that
// came from a given face. It tests no box, so it visits the hierarchy in pre-order until
// the match and rejects every node after it.
#pragma once

#include "platform/dialect.h"
#include "bvh_records.h"
#include "bvh_walk.h"

struct FaceRowSearch {
  const Triangle* triangles;
  int face;
  int row;  // -1 until found

  __device__ __forceinline__ bool accepts(const BVHNode&) const { return row < 0; }

  __device__ __forceinline__ void visit(int k) {
    if (row < 0 && __ldg(&triangles[k].face_index) == face) row = k;
  }
};

__device__ __forceinline__ int find_face_row(const HierarchyView& bvh, int face, int root = 0) {
  FaceRowSearch search{bvh.triangles, face, -1};
  walk_bvh(bvh, search, root);
  return search.row;
}
