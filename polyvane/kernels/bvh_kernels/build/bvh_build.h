// The host build of the hierarchy: top-down median splits over triangle centroids, written
// straight into the node and triangle rows of the result. Free of the tensor library so the
// build can be driven from any host code; inputs are validated by the caller.
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_records.h"

// Rows of the hierarchy over num_faces triangles. The shape of the tree follows from the
// triangle counts alone: a node over n > max_leaf_size triangles has children over
// floor(n / 2) and ceil(n / 2). 64-bit because it can exceed the int32 rows of a node.
int64_t hierarchy_node_count(int64_t num_faces, int32_t max_leaf_size);

// Builds the hierarchy over faces[0 .. 3 * num_faces) (vertex triples of vertices, every
// index in range, max_leaf_size >= 1, hierarchy_node_count within int32). Writes every
// word of nodes[0 .. hierarchy_node_count) and triangles[0 .. num_faces).
//
// Each split puts the triangles whose key (centroid on the split axis) is below the median
// key first, then those equal to it, then the rest, each group in its previous order; NaN
// keys rank above every number and equal to each other, and -0 equals +0. The row order
// therefore, and with it every float sum, is fully determined.
void build_hierarchy(const float* vertices, const int32_t* faces, int32_t num_faces,
                     int32_t max_leaf_size, BVHNode* nodes, Triangle* triangles);
