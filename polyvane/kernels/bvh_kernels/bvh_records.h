// The two records a built hierarchy is made of. A row of the nodes tensor is one BVHNode
// and a row of the triangles tensor one Triangle, byte for byte: the kernels receive the
// tensors' storage as arrays of these records. The int32 words share float32 columns by
// bit pattern, so the layout below is a contract between the builder and the kernels.
#pragma once

#include <cstdint>

#include "platform/portable_types.h"

struct BVHNode {
  float3 bbox_min;
  float3 bbox_max;
  // Internal node: row of the first (left) child, and that row + 2.
  // Leaf: ~first triangle row and ~(one past the last), both negative.
  int32_t range_begin;
  int32_t range_end;
  // Row that follows this node's subtree in pre-order, -1 when none does.
  int32_t skip;
};

struct Triangle {
  float3 vert0;
  float3 vert1;
  float3 vert2;
  int32_t face_index;  // row of the caller's faces tensor
};

static_assert(sizeof(BVHNode) == 36, "a node is nine 32-bit words");
static_assert(sizeof(Triangle) == 40, "a triangle is ten 32-bit words");

// A built hierarchy as kernels read it: the records of its two tensors and their row
// counts, by which every walk is bounded.
struct HierarchyView {
  const BVHNode* nodes;
  const Triangle* triangles;
  int32_t num_nodes;
  int32_t num_triangles;
};

constexpr int kNodeWords = 9;
constexpr int kTriangleWords = 10;
