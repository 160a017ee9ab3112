// Whether a triangle and a closed box given by its corners overlap: the decision of both box
// queries (the BVH walk puts these pieces together in an order of its own, see
// box_overlaps.h). The separating-axis test works on the box's centre and half extents,
// which an infinite bound makes infinite (every projection then infinite or NaN, and no
// axis separates); such a box is first cut to the triangle's reach. A triangle with a
// corner that is not finite meets no box.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"
#include "axis_gap.h"
#include "finite_corners.h"
#include "triangle_aabb_sat.h"

// One axis of the box, [lo, hi], cut for a triangle that spans [t_lo, t_hi] on it: an
// infinite bound becomes the triangle's extreme on its side, or the other bound where that
// lies beyond it, so that the cut box meets the triangle exactly where the box does. Finite
// and NaN bounds stay as they are. False when the axis holds no finite point (lo = +inf or
// hi = -inf).
__host__ __device__ __forceinline__ bool cut_axis(float& lo, float& hi, float t_lo, float t_hi) {
  if (lo == INFINITY || hi == -INFINITY) return false;
  if (lo == -INFINITY) lo = hi < t_lo ? hi : t_lo;
  if (hi == INFINITY) hi = lo > t_hi ? lo : t_hi;
  return true;
}

// The centre and half extents of the box [lo, hi] cut for the triangle (p, q, s) on every
// axis; false when the box holds no finite point.
__host__ __device__ __forceinline__ bool cut_for_triangle(float3 p, float3 q, float3 s, float3 lo,
                                                          float3 hi, float3& center,
                                                          float3& half) {
  if (!cut_axis(lo.x, hi.x, least_of(p.x, q.x, s.x), greatest_of(p.x, q.x, s.x)) ||
      !cut_axis(lo.y, hi.y, least_of(p.y, q.y, s.y), greatest_of(p.y, q.y, s.y)) ||
      !cut_axis(lo.z, hi.z, least_of(p.z, q.z, s.z), greatest_of(p.z, q.z, s.z))) {
    return false;
  }
  center = (lo + hi) * 0.5f;
  half = (hi - lo) * 0.5f;
  return true;
}

// The triangle (p, q, s) against the box [lo, hi] whose centre (lo + hi) / 2 and half extents
// (hi - lo) / 2 the caller computed, with the plane normal PlaneNormal. A box of finite
// extent is tested as it is, bit for bit; any other (an infinite bound, a NaN one, or an
// extent beyond the float range) is cut for the triangle first, which changes only its
// infinite bounds. False for a triangle with a corner that is not finite, which is asked
// only of the pairs that the test finds overlapping (few).
template <typename PlaneNormal>
__host__ __device__ __forceinline__ bool triangle_box_overlap(float3 p, float3 q, float3 s,
                                                              float3 lo, float3 hi,
                                                              float3 center, float3 half) {
  if (!finite3(half) && !cut_for_triangle(p, q, s, lo, hi, center, half)) return false;
  return triangle_aabb_sat<PlaneNormal>(p, q, s, center, half) && corners_are_finite(p, q, s);
}
