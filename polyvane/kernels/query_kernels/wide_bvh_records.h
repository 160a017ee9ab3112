// The traversal layout polyvane.Mesh derives once per mesh from the hierarchy tensors: a
// four-wide tree whose nodes hold their children's boxes side by side, one coordinate of
// all four children per row, so that one node's box tests are one loop over four lanes (a
// vector loop on a CPU, a few wide loads on a GPU). Each node is 128 bytes, one cache line
// on a CPU and one aligned segment on a GPU.
//
// The boxes are those of the binary hierarchy's nodes, bit for bit, and a leaf slot names
// the same triangle rows as the binary leaf it came from: a walk over this tree tests the
// very boxes and triangles of the documented walk, only fewer of the boxes on the way.
// A row of the layout tensor (float32 [W, 32]) is one WideNode; the int32 words share
// float32 columns by bit pattern.
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_records.h"

constexpr int kWideArity = 4;

// Rows of WideNode::box: the children's minima in x, y, z, then their maxima.
constexpr int kBoxMinRow = 0;
constexpr int kBoxMaxRow = 3;

struct WideNode {
  float box[6][kWideArity];
  // Per child: >= 0, the row of a wide node; < 0, a leaf over the triangle rows
  // [~child, ~child + count). An unused slot is an empty leaf (child -1, count 0) whose box
  // is inverted (minima +infinity, maxima -infinity), so no query reaches it.
  int32_t child[kWideArity];
  int32_t count[kWideArity];
};

static_assert(sizeof(WideNode) == 128, "a wide node is 32 words, one cache line");

constexpr int kWideNodeWords = 32;

// The most levels of wide nodes, the root's included, that derive_wide_bvh makes from a
// hierarchy of build_bvh: a wide node's children lie deeper in the binary tree than it, and
// the builder's median splits make at most 31 levels below the root for any int32 triangle
// count. Walks that keep a stack of rows per level are sized by it.
constexpr int kMaxWideLevels = 32;

// The layout as kernels read it, beside the hierarchy it was derived from: the triangle
// rows are the hierarchy's, and its walk is the fallback of a walk whose stack is full.
struct WideHierarchyView {
  const WideNode* nodes;
  int32_t num_nodes;
  HierarchyView bvh;
  // Where the walk starts, in the layout and in the hierarchy: 0, or one mesh's roots among
  // several meshes' layouts and hierarchies laid end to end (see batch_roots.h).
  int32_t root = 0;
  int32_t bvh_root = 0;
};
