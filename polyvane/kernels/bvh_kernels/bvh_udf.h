// Launcher of the BVH distance query: raw device pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "bvh_records.h"

// For each of num_points points, the nearest triangle of the hierarchy (num_nodes nodes
// over num_triangles triangles), the first in walk order among equals: dist, face_idx,
// closest and bary as the query returns them, every entry written. bary may be null (no
// weights are then computed). Asynchronous on the GPU (stream 0); nothing is launched for
// no points.
void launch_bvh_udf(const BVHNode* nodes, const Triangle* triangles, const float* points,
                    int32_t num_points, float* dist, int32_t* face_idx, float* closest,
                    float* bary, int32_t num_nodes, int32_t num_triangles);
