// The ray-box slab test of the BVH ray query, and the reciprocal direction it takes.
#pragma once

#include "../common/dialect.h"

// 1 / d per axis, with components of magnitude 1e-8 or less replaced by 1e-8 of their
// sign (zero and -0 counting as positive), so that the slab test never divides by zero.
__host__ __device__ __forceinline__ float3 ray_inverse_direction(float3 d) {
  const auto clamped = [](float c) { return fabsf(c) > 1e-8f ? c : (c >= 0.0f ? 1e-8f : -1e-8f); };
  return make_float3(1.0f / clamped(d.x), 1.0f / clamped(d.y), 1.0f / clamped(d.z));
}

// The ray's parameter interval [enter, leave] between the two planes of one axis.
struct SlabSpan {
  float enter;
  float leave;
};

// min and max on floats follow fminf and fmaxf (a NaN operand gives way to the other), as
// CUDA defines them; the CPU layer inlines them rather than call the C library.
__device__ __forceinline__ SlabSpan slab_span(float lo, float hi, float o, float inv) {
  const float t1 = (lo - o) * inv;
  const float t2 = (hi - o) * inv;
  return SlabSpan{min(t1, t2), max(t1, t2)};
}

// Where both spans hold; NaN bounds give way to the other span's.
__device__ __forceinline__ SlabSpan span_overlap(SlabSpan a, SlabSpan b) {
  return SlabSpan{max(a.enter, b.enter), min(a.leave, b.leave)};
}

// Distance at which the ray from o enters the box [bbox_min, bbox_max] (three floats each),
// 0 when o lies inside it, or +infinity when the ray misses it. A box the ray only grazes
// (leaving where it enters) is entered; a span still NaN at the end makes a miss. A miss
// must compare as farther than any bound, max_t = infinity included: a finite stand-in
// such as 1e10 would let every ray without a hit enter every box of the hierarchy.
__device__ __forceinline__ float ray_aabb_intersect(float3 o, float3 inv_dir, const float* bbox_min,
                                                    const float* bbox_max) {
  const SlabSpan span =
      span_overlap(span_overlap(slab_span(__ldg(bbox_min), __ldg(bbox_max), o.x, inv_dir.x),
                      slab_span(__ldg(bbox_min + 1), __ldg(bbox_max + 1), o.y, inv_dir.y)),
              slab_span(__ldg(bbox_min + 2), __ldg(bbox_max + 2), o.z, inv_dir.z));
  if (!(span.leave >= span.enter && span.leave >= 0.0f)) return INFINITY;
  return max(span.enter, 0.0f);
}
