// The segment-triangle crossing query's kernel parameters and launcher: raw device
// pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "device/pair_slots.h"
#include "platform/launch_host.h"

// A crossing's row: segment row, triangle row, and the distance from A over the length.
using CrossingSlots = PairSlotsOf<int64_t, int64_t, float>;

// Every (segment, triangle) pair of num_segs segments (rows A, B of seg_verts) and num_tris
// triangles whose supplied boxes overlap the segment's box and whose crossing lies from A
// to at most 1e-6 beyond B, each pushed to `crossings`: the host makes room for those
// beyond its capacity and runs again.
struct SegmentTriIntersectKernelParams {
  const float* seg_verts;     // [num_segs, 2, 3]
  const float* tri_verts;     // [num_tris, 3, 3]
  const float* tri_aabb_min;  // [num_tris, 3]
  const float* tri_aabb_max;  // [num_tris, 3]
  int32_t num_segs;
  int32_t num_tris;
  float eps;  // segments no longer than this are skipped
  CrossingSlots crossings;
};

// Asynchronous on the GPU; nothing is launched for no segments.
void launch_segment_tri_intersect(const SegmentTriIntersectKernelParams& params,
                                  const polyvane::KernelStream& stream);
