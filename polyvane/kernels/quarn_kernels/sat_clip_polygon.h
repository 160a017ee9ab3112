// The clipping of candidate (box, triangle) pairs: kernel parameters and launcher, raw
// device pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "platform/launch_host.h"

// For each of num_pairs candidates (box cand_a[i], triangle cand_t[i]), the polygon in which
// the triangle meets the box, its representative point on the triangle and its area, in row
// i of every result, every entry of it written. A pair whose triangle misses its box, or
// whose indices lie outside [0, num_boxes) or [0, num_triangles), gets the empty result:
// false, zero count, zero rows. pair_a and pair_t receive copies of the indices for every
// pair. Counts and offsets
// are 64-bit: the pairs of a fine voxel grid outnumber a 32-bit thread index.
struct SatClipPolygonKernelParams {
  const float* aabbs_min;   // [num_boxes, 3]
  const float* aabbs_max;   // [num_boxes, 3]
  const float* tris_verts;  // [num_triangles, 3, 3]
  const int64_t* cand_a;    // [num_pairs]
  const int64_t* cand_t;    // [num_pairs]
  int64_t num_boxes;
  int64_t num_triangles;
  int64_t num_pairs;
  float eps;
  bool* clip_hit;        // [num_pairs]
  int32_t* clip_count;   // [num_pairs]
  float* clip_polygon;   // [num_pairs, 9, 3], or null when the corners are not wanted
  float* clip_centroid;  // [num_pairs, 3]
  float* clip_area;      // [num_pairs]
  int64_t* pair_a;       // [num_pairs]
  int64_t* pair_t;       // [num_pairs]
};

// The most pairs one launch covers: CUDA's limit of 2^31 - 1 blocks of 256 threads.
constexpr int64_t kMaxClipPairs = ((int64_t{1} << 31) - 1) * 256;

// Asynchronous on the GPU; nothing is launched for no pairs.
void launch_sat_clip_polygon(const SatClipPolygonKernelParams& params,
                             const polyvane::KernelStream& stream);
