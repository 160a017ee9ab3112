// What the crossing queries' kernel parameters share, as plain data: the batch of rays
// with their window, and the rows their lists push.
#pragma once

#include <cstdint>

#include "device/pair_slots.h"

// Hits no farther than this along the ray (in units of its direction's length) are not
// hits: the nearest-hit test's self-hit rule.
constexpr float kSelfHit = 1e-8f;

// Rays o + t d and the window of t in which their hits count: t > kSelfHit, t >= t_min and
// t < max_t. t_min is per ray (t_min_step 1) or one value for all (t_min_step 0).
struct CrossingRayBatch {
  const float* rays_o;  // [num_rays, 3]
  const float* rays_d;  // [num_rays, 3]
  const float* t_min;   // [num_rays] or [1]
  int32_t t_min_step;
  int32_t num_rays;
  float max_t;
};

// A hit's row: ray row, face row, t, and the weights of the face's second and third vertex.
using RayHitSlots = PairSlotsOf<int64_t, int32_t, float, float, float>;
// A segment crossing's row: segment row, face row, fraction along the segment.
using SegmentCrossingSlots = PairSlotsOf<int64_t, int64_t, float>;
