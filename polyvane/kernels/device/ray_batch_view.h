// A batch of rays and the nearest-hit results written for it, as raw pointers: the part of
// every nearest-hit ray query's kernel parameters that does not depend on what is hit.
#pragma once

#include <cstdint>

// For each of num_rays rays (rows of rays_o and rays_d), the nearest hit strictly nearer
// than max_t. A miss leaves hit, hit_t and face_idx as false, max_t and -1 and its
// hit_point row untouched; hit_point may be null where a query does not report it.
struct RayBatchView {
  const float* rays_o;  // [num_rays, 3]
  const float* rays_d;  // [num_rays, 3]
  int32_t num_rays;
  float max_t;
  bool* hit;          // [num_rays]
  float* hit_t;       // [num_rays]
  int32_t* face_idx;  // [num_rays]
  float* hit_point;   // [num_rays, 3], or null
};
