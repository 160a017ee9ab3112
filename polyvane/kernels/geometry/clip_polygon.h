// Clipping a triangle by the six face planes of a box, one plane after the other
// (Sutherland-Hodgman), with a tolerance eps: a vertex counts as inside a plane while it
// lies at most eps beyond it, and an edge's crossing is placed on the plane itself, its
// coordinate across the plane being the plane's exactly, so that the second plane of a
// zero-extent box (a voxel's face, a cut plane) keeps what the first one cut. An edge whose
// kept end lies beyond the plane never reaches it and gives no crossing: every corner is a
// point of the previous polygon's boundary, in its order, so each polygon stays convex, on
// the triangle and within the box grown by eps. Repeated or coincident vertices are kept as
// they come, so a touching contact yields a polygon of repeated corners rather than nothing.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"
#include "clip_corners.h"

// Coordinates stored per axis: each is written and read back as one float, which the host
// compiler's store-to-load forwarding serves directly (a float3 written as three floats and
// read as a wider load would stall at every step of the clip). Corner j is in slot first + j,
// wrapping around: a clip step that keeps every corner only turns the polygon by one, which
// moves `first` rather than the corners.
struct ClipPolygon {
  float x[kMaxClipCorners];
  float y[kMaxClipCorners];
  float z[kMaxClipCorners];
  int count;
  int first;

  // The corner in slot `slot`, and the slot of the corner after it (corner 0's, in slot
  // `first`, after the last's): the polygon is walked in corner order from slot `first`.
  __device__ __forceinline__ float3 at_slot(int slot) const {
    return make_float3(x[slot], y[slot], z[slot]);
  }
  __device__ __forceinline__ int slot_after(int slot) const {
    return slot + 1 < count ? slot + 1 : 0;
  }
};

template <int Axis>
__device__ __forceinline__ float3 with_axis_component(float3 p, float value) {
  if constexpr (Axis == 0) p.x = value;
  if constexpr (Axis == 1) p.y = value;
  if constexpr (Axis == 2) p.z = value;
  return p;
}

__device__ __forceinline__ void emit_corner(ClipPolygon* out, float3 v) {
  if (out->count >= kMaxClipCorners) return;
  out->x[out->count] = v.x;
  out->y[out->count] = v.y;
  out->z[out->count] = v.z;
  ++out->count;
}

// One clip step: the polygon `in` (at least one corner) by one plane, keeping its winding;
// returns the result, `in` itself when every corner is inside (each edge then emits its
// end alone: the polygon turns by one corner), otherwise `out`, written from its first
// slot. For each edge S -> E in turn: the crossing where the edge passes the plane, when one
// end is inside and the other not, the inside one not beyond the plane (else the plane lies
// behind it, off the edge) and their distances more than eps apart (else the crossing is
// ill defined); then E when E is inside. With no corner inside, no edge emits anything.
template <int Axis, bool Upper>
__device__ __forceinline__ ClipPolygon* clip_by_plane(ClipPolygon* in, float bound, float eps,
                                                      ClipPolygon* out) {
  const int k = in->count;
  // Each corner's signed distance beyond the plane (coordinate - bound for the upper face of
  // an axis, which the box lies below; bound - coordinate for the lower one), by storage
  // slot: whether every corner is inside, the most common step, needs no corner order.
  const float* coordinate = Axis == 0 ? in->x : (Axis == 1 ? in->y : in->z);
  float d[kMaxClipCorners];
  int inside = 0;
  for (int slot = 0; slot < k; ++slot) {
    d[slot] = Upper ? coordinate[slot] - bound : bound - coordinate[slot];
    inside += d[slot] <= eps ? 1 : 0;
  }
  if (inside == k) {
    in->first = in->slot_after(in->first);
    return in;
  }
  out->count = 0;
  out->first = 0;
  if (inside == 0) return out;
  // Edge i runs from corner i, in slot s, to corner i + 1, in slot e (corner 0 after the last).
  for (int i = 0, s = in->first; i < k; ++i) {
    const int e = in->slot_after(s);
    const bool s_inside = d[s] <= eps;
    const bool e_inside = d[e] <= eps;
    const float d_kept = s_inside ? d[s] : d[e];
    if (s_inside != e_inside && d_kept <= 0.0f && fabsf(d[s] - d[e]) > eps) {
      const float lambda = d[s] / (d[s] - d[e]);
      const float3 crossing = make_float3(in->x[s] + lambda * (in->x[e] - in->x[s]),
                                          in->y[s] + lambda * (in->y[e] - in->y[s]),
                                          in->z[s] + lambda * (in->z[e] - in->z[s]));
      emit_corner(out, with_axis_component<Axis>(crossing, bound));
    }
    if (e_inside) emit_corner(out, in->at_slot(e));
    if (out->count >= kMaxClipCorners) break;
    s = e;
  }
  return out;
}

// One step on the current polygon; the buffer it no longer needs becomes the spare.
template <int Axis, bool Upper>
__device__ __forceinline__ void clip_step(float bound, float eps, ClipPolygon** current,
                                          ClipPolygon** spare) {
  ClipPolygon* next = clip_by_plane<Axis, Upper>(*current, bound, eps, *spare);
  if (next != *current) {
    *spare = *current;
    *current = next;
  }
}

// The triangle (a, b, c) clipped by the box [lo, hi]: upper x, lower x, upper y, lower y,
// upper z, lower z, in that order, ending early once nothing is left. Works in the two
// buffers given and returns the one holding the polygon, in the winding of (a, b, c), with
// count 0 when the triangle misses the box.
__device__ __forceinline__ const ClipPolygon* clip_triangle_by_box(float3 a, float3 b, float3 c,
                                                                   float3 lo, float3 hi,
                                                                   float eps, ClipPolygon* one,
                                                                   ClipPolygon* other) {
  one->x[0] = a.x;
  one->y[0] = a.y;
  one->z[0] = a.z;
  one->x[1] = b.x;
  one->y[1] = b.y;
  one->z[1] = b.z;
  one->x[2] = c.x;
  one->y[2] = c.y;
  one->z[2] = c.z;
  one->count = 3;
  one->first = 0;
  ClipPolygon* current = one;
  ClipPolygon* spare = other;
  clip_step<0, true>(hi.x, eps, &current, &spare);
  if (current->count > 0) clip_step<0, false>(lo.x, eps, &current, &spare);
  if (current->count > 0) clip_step<1, true>(hi.y, eps, &current, &spare);
  if (current->count > 0) clip_step<1, false>(lo.y, eps, &current, &spare);
  if (current->count > 0) clip_step<2, true>(hi.z, eps, &current, &spare);
  if (current->count > 0) clip_step<2, false>(lo.z, eps, &current, &spare);
  return current;
}
