// The BVH box query's kernel parameters and launcher: raw device pointers and counts, no
// tensors.
#pragma once

#include <cstdint>

#include "device/pair_slots.h"
#include "platform/launch_host.h"
#include "bvh_records.h"

// For each of num_boxes query boxes (rows of query_min and query_max), every triangle of
// the hierarchy that it overlaps: each pair (box row, face_index) is pushed to pairs, and
// box_hit[i] says whether box i has any.
struct BVHAabbIntersectKernelParams {
  HierarchyView bvh;
  const float* query_min;  // [num_boxes, 3]
  const float* query_max;  // [num_boxes, 3]
  int32_t num_boxes;
  bool* box_hit;           // [num_boxes]
  PairSlots pairs;
};

// Asynchronous on the GPU (the caller's read of the counter waits for it); nothing is
// launched for no boxes.
void launch_bvh_aabb_intersect(const BVHAabbIntersectKernelParams& params,
                               const polyvane::KernelStream& stream);
