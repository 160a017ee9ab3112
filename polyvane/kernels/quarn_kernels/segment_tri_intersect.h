// The segment-triangle crossing query's kernel parameters and launcher: raw device
// pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "platform/launch_host.h"

// Every (segment, triangle) pair of num_segs segments (rows A, B of seg_verts) and num_tris
// triangles whose supplied boxes overlap the segment's box and whose crossing lies from A
// to at most 1e-6 beyond B. Each accepted pair takes the next slot of pair_counter; slots
// below max_pairs get (segment row, triangle row, distance from A / length), the others
// are only counted, so that the host can make room for them and run again.
struct SegmentTriIntersectKernelParams {
  const float* seg_verts;     // [num_segs, 2, 3]
  const float* tri_verts;     // [num_tris, 3, 3]
  const float* tri_aabb_min;  // [num_tris, 3]
  const float* tri_aabb_max;  // [num_tris, 3]
  int32_t num_segs;
  int32_t num_tris;
  int64_t max_pairs;  // capacity of the three pair buffers
  float eps;          // segments no longer than this are skipped
  int64_t* pair_seg;  // [max_pairs]
  int64_t* pair_tri;  // [max_pairs]
  float* pair_frac;   // [max_pairs]
  unsigned long long* pair_counter;  // [1], zero before the launch; 64-bit, so it never wraps
};

// Asynchronous on the GPU; nothing is launched for no segments.
void launch_segment_tri_intersect(const SegmentTriIntersectKernelParams& params,
                                  const polyvane::KernelStream& stream);
