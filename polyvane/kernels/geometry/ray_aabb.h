// The ray-box slab test of the BVH ray query, and the reciprocal direction it takes.
//
// The test is conservative: every point of a box the exact ray passes through, corners and
// faces included, makes the box entered, so that the walk reaches every triangle that the
// ray-triangle test accepts. Zero direction components get a true infinite reciprocal,
// rounding is covered by widening each span by a few ulps, and the products 0 x infinity
// (a ray lying in a face plane of the box) are NaN that the NaN-aware min and max pass over.
#pragma once

#include "platform/dialect.h"

// 1 / d per axis: +infinity for a zero component, -infinity for -0, so that a ray parallel
// to an axis never crosses that axis's planes (a finite stand-in would make it leave
// a box it lies in).
__host__ __device__ __forceinline__ float3 ray_inverse_direction(float3 d) {
  return make_float3(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
}

// Each computed distance (a subtraction, a reciprocal, a product) lies within a few units
// of rounding (2^-24 relative) of the exact one: the span is widened by 16 units at each
// end, more than the errors of both ends together.
constexpr float kSpanWiden = 1.0f + 0x1p-20f;
constexpr float kSpanNarrowEntry = 1.0f - 0x1p-20f;

// The ray's parameter interval [enter, leave] between the two planes of one axis.
struct SlabSpan {
  float enter;
  float leave;
};

// The ray enters at lo and leaves at hi when it goes the way of growing coordinates, the
// other way round otherwise. On a plane with a zero component, a span end is 0 x infinity,
// NaN, which the min and max below pass over: the plane puts no bound on the ray.
__device__ __forceinline__ SlabSpan slab_span(float lo, float hi, float o, float inv) {
  const float t_lo = (lo - o) * inv;
  const float t_hi = (hi - o) * inv;
  return inv >= 0.0f ? SlabSpan{t_lo, t_hi} : SlabSpan{t_hi, t_lo};
}

// Distance at which the ray from o enters the box [bbox_min, bbox_max] (three floats each),
// taken a few ulps short, 0 when o lies inside it, or +infinity when the ray misses it. min
// and max on floats follow fminf and fmaxf (a NaN operand gives way to the other), as CUDA
// defines them. A box the ray only grazes (leaving where it enters) is entered; a leave
// still NaN at the end makes a miss. A miss must compare as farther than any bound, max_t =
// infinity included: a finite stand-in such as 1e10 would let every ray without a hit enter
// every box of the hierarchy.
__device__ __forceinline__ float ray_aabb_intersect(float3 o, float3 inv_dir, const float* bbox_min,
                                                    const float* bbox_max) {
  const SlabSpan x = slab_span(__ldg(bbox_min), __ldg(bbox_max), o.x, inv_dir.x);
  const SlabSpan y = slab_span(__ldg(bbox_min + 1), __ldg(bbox_max + 1), o.y, inv_dir.y);
  const SlabSpan z = slab_span(__ldg(bbox_min + 2), __ldg(bbox_max + 2), o.z, inv_dir.z);
  const float enter = max(max(max(x.enter, y.enter), z.enter), 0.0f);
  const float leave = min(min(x.leave, y.leave), z.leave) * kSpanWiden;
  if (!(leave >= enter)) return INFINITY;
  return enter * kSpanNarrowEntry;
}
