// Where a segment crosses a triangle: the rules of every segment query, brute force and
// hierarchy alike, so that both accept exactly the same (segment, triangle) pairs with the
// same fractions. A crossing is a watertight ray-triangle hit along the segment's unit
// direction from A, no nearer A than kNearStart and at most kBeyondEnd beyond B, of a
// triangle whose box overlaps the segment's and that the segment does not run parallel to.
#pragma once

#include "geometry/aabb_overlap.h"
#include "geometry/triangle_corners.h"
#include "device/vec3.h"
#include "platform/dialect.h"
#include "geometry/watertight_ray_triangle.h"

// How far beyond B a crossing may lie and still count, an absolute length.
constexpr float kBeyondEnd = 1e-6f;
// Crossings no farther than this from A are not crossings, an absolute length.
constexpr float kNearStart = 1e-8f;
// The ray counts as parallel to a triangle when the triangle's area seen along it is at most
// this share of the product of its edges' largest components.
constexpr float kParallel = 1e-8f;

// The segment as every test reads it, made once per segment.
struct SegmentRay {
  WatertightRay ray;  // from A along (B - A) / length, a unit vector
  float length;
  float inv_length;
  float3 box_min;
  float3 box_max;
};

// The segment from a to b; its length is all that is set when it is no longer than eps,
// which the queries skip.
__device__ __forceinline__ SegmentRay segment_ray(float3 a, float3 b, float eps) {
  const float3 d = b - a;
  SegmentRay seg{};
  seg.length = sqrtf(dot(d, d));
  if (seg.length <= eps) return seg;
  seg.inv_length = 1.0f / seg.length;
  seg.ray = watertight_ray(a, d * seg.inv_length);
  seg.box_min = per_axis_min(a, b);
  seg.box_max = per_axis_max(a, b);
  return seg;
}

// Distance from A along the unit direction at which the segment's ray crosses the triangle,
// or -1: the watertight test, less triangles the ray runs parallel to (|det| at most
// kParallel of the edges' sizes: n . dir at most that share of |e1| |e2| |dir|, in the
// largest components, the same figure at any power-of-two scale).
__device__ __forceinline__ float crossing_distance(const WatertightRay& ray, float3 v0, float3 v1,
                                                   float3 v2) {
  const WatertightHit hit = watertight_ray_triangle(ray, v0, v1, v2);
  if (!hit.inside) return -1.0f;
  const float sizes = largest_magnitude(v1 - v0) * largest_magnitude(v2 - v0);
  if (fabsf(hit.det) <= kParallel * sizes) return -1.0f;
  return hit.t > kNearStart ? hit.t : -1.0f;  // behind or at A, or not a number
}

// The fraction along the segment (0 at A, 1 at B) at which it crosses the triangle, or -1
// when it does not; the triangle's box is tested first (aabb_overlap with seg's box), by
// the caller, which may then skip loading the corners.
__device__ __forceinline__ float segment_crossing(const SegmentRay& seg, float3 v0, float3 v1,
                                                  float3 v2) {
  const float tc = crossing_distance(seg.ray, v0, v1, v2);
  // A miss is -1, a crossing lies beyond 1e-8: the window keeps them up to just beyond B.
  if (!(tc >= -kBeyondEnd && tc <= seg.length + kBeyondEnd)) return -1.0f;
  return tc * seg.inv_length;
}
