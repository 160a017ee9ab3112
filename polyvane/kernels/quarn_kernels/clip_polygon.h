// Clipping a triangle by the six face planes of a box, one plane after the other
// (Sutherland-Hodgman), with a tolerance eps: a vertex counts as inside a plane while it
// lies at most eps beyond it, and crossing points are placed on the plane itself.
// Repeated or coincident vertices are kept as they come, so a touching contact yields a
// polygon of repeated corners rather than nothing.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"
#include "clip_corners.h"

struct ClipPolygon {
  float3 corner[kMaxClipCorners];
  int count;
};

template <int Axis>
__device__ __forceinline__ float axis_component(float3 p) {
  if constexpr (Axis == 0) return p.x;
  if constexpr (Axis == 1) return p.y;
  return p.z;
}

// Signed distance of p beyond the plane: p - bound for the upper face of an axis (the box
// lies below it), bound - p for the lower one.
template <int Axis, bool Upper>
__device__ __forceinline__ float beyond_plane(float3 p, float bound) {
  return Upper ? axis_component<Axis>(p) - bound : bound - axis_component<Axis>(p);
}

__device__ __forceinline__ void emit_corner(ClipPolygon* out, float3 v) {
  if (out->count < kMaxClipCorners) out->corner[out->count++] = v;
}

// One clip step: `in` (at least one corner) by one plane into `out`, which keeps the
// winding of `in`. For each edge S -> E in turn: the crossing where the edge passes the
// plane, unless its ends are no more than eps apart in distance (the crossing would be ill
// defined), then E when E is inside. The distance of every corner is taken once.
template <int Axis, bool Upper>
__device__ __forceinline__ void clip_by_plane(const ClipPolygon& in, float bound, float eps,
                                              ClipPolygon* out) {
  out->count = 0;
  const float d_first = beyond_plane<Axis, Upper>(in.corner[0], bound);
  float3 s = in.corner[0];
  float ds = d_first;
  for (int i = 0; i < in.count; ++i) {
    const bool last = i + 1 == in.count;
    const float3 e = last ? in.corner[0] : in.corner[i + 1];
    const float de = last ? d_first : beyond_plane<Axis, Upper>(e, bound);
    const bool s_inside = ds <= eps;
    const bool e_inside = de <= eps;
    if (s_inside != e_inside && fabsf(ds - de) > eps) {
      const float lambda = ds / (ds - de);
      emit_corner(out, make_float3(s.x + lambda * (e.x - s.x), s.y + lambda * (e.y - s.y),
                                   s.z + lambda * (e.z - s.z)));
    }
    if (e_inside) emit_corner(out, e);
    if (out->count >= kMaxClipCorners) return;
    s = e;
    ds = de;
  }
}

// The polygon clipped by the slab lo <= p(Axis) <= hi in place: upper plane, then lower,
// through the scratch polygon.
template <int Axis>
__device__ __forceinline__ void clip_by_slab(float lo, float hi, float eps, ClipPolygon* polygon,
                                             ClipPolygon* scratch) {
  clip_by_plane<Axis, true>(*polygon, hi, eps, scratch);
  if (scratch->count == 0) {
    polygon->count = 0;
    return;
  }
  clip_by_plane<Axis, false>(*scratch, lo, eps, polygon);
}

// The triangle (a, b, c) clipped by the box [lo, hi]: upper x, lower x, upper y, lower y,
// upper z, lower z, in that order, ending early once nothing is left. The result is the
// polygon in the winding of (a, b, c), with count 0 when the triangle misses the box.
__device__ __forceinline__ void clip_triangle_by_box(float3 a, float3 b, float3 c, float3 lo,
                                                     float3 hi, float eps, ClipPolygon* result) {
  ClipPolygon scratch;
  result->corner[0] = a;
  result->corner[1] = b;
  result->corner[2] = c;
  result->count = 3;
  clip_by_slab<0>(lo.x, hi.x, eps, result, &scratch);
  if (result->count > 0) clip_by_slab<1>(lo.y, hi.y, eps, result, &scratch);
  if (result->count > 0) clip_by_slab<2>(lo.z, hi.z, eps, result, &scratch);
}
