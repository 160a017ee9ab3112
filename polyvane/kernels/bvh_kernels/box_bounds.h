// How a hierarchy's boxes grow to enclose a point or another box, for the host build and
// the device refit alike, so that a refit of unmoved vertices gives the build's boxes bit
// for bit. Bounds skip NaN operands (the held bound never is NaN) and rank -0 below +0, so
// a box is the same whatever order its points arrive in.
#pragma once

#include <cstdint>

#include "bvh_records.h"
#include "platform/portable_types.h"

// The empty box runs from (kEmptyBoxFar, ...) to (-kEmptyBoxFar, ...): no point lies in it,
// and the first point enclosed replaces both corners.
constexpr float kEmptyBoxFar = 1e30f;

__host__ __device__ __forceinline__ bool sign_bit_of(float v) {
  return (bits_as<uint32_t>(v) >> 31) != 0u;
}

__host__ __device__ __forceinline__ float lower_bound_of(float held, float v) {
  return (v < held || (v == held && sign_bit_of(v))) ? v : held;
}

__host__ __device__ __forceinline__ float upper_bound_of(float held, float v) {
  return (v > held || (v == held && !sign_bit_of(v))) ? v : held;
}

__host__ __device__ __forceinline__ void set_empty_box(BVHNode& node) {
  node.bbox_min = make_float3(kEmptyBoxFar, kEmptyBoxFar, kEmptyBoxFar);
  node.bbox_max = make_float3(-kEmptyBoxFar, -kEmptyBoxFar, -kEmptyBoxFar);
}

// Grows `node`'s box to take in the box from lo to hi (a point when lo is hi).
__host__ __device__ __forceinline__ void enclose(BVHNode& node, const float3& lo, const float3& hi) {
  node.bbox_min = make_float3(lower_bound_of(node.bbox_min.x, lo.x), lower_bound_of(node.bbox_min.y, lo.y),
                              lower_bound_of(node.bbox_min.z, lo.z));
  node.bbox_max = make_float3(upper_bound_of(node.bbox_max.x, hi.x), upper_bound_of(node.bbox_max.y, hi.y),
                              upper_bound_of(node.bbox_max.z, hi.z));
}
