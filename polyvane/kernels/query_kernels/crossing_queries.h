// The crossing queries as the walks see them (crossing_walk.h): every triangle row a ray
// or segment crosses, by the watertight test, which counts a crossing through a shared edge
// or vertex of a closed surface exactly once.
#pragma once

#include "bvh_kernels/bvh_records.h"
#include "bvh_kernels/row_groups.h"
#include "crossing_records.h"
#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/aabb_overlap.h"
#include "geometry/ray_aabb.h"
#include "geometry/segment_crossing.h"
#include "geometry/triangle_corners.h"
#include "geometry/watertight_ray_triangle.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"
#include "wide_slot_tests.h"

// One ray of the batch with its window, and the tests every ray query makes of it.
struct CrossingRay {
  WatertightRay ray;
  float3 inv_dir;
  RayOctant octant;
  float t_min;
  float max_t;
  const Triangle* triangles;

  __device__ __forceinline__ static CrossingRay start(const CrossingRayBatch& rays, int i,
                                                      const Triangle* triangles) {
    const float3 o = load_row3(rays.rays_o, i);
    const float3 d = load_row3(rays.rays_d, i);
    const float3 inv_dir = ray_inverse_direction(d);
    return CrossingRay{watertight_ray(o, d), inv_dir, RayOctant::of(inv_dir),
                       rays.t_min[static_cast<int64_t>(i) * rays.t_min_step], rays.max_t,
                       triangles};
  }

  // A box may hold a hit when the ray enters it before max_t (the slab test is
  // conservative: a triangle hit at t lies in boxes entered at t or before).
  __device__ __forceinline__ void slots_reached(const WideNode& node,
                                                bool (&reached)[kWideArity]) const {
    float entry[kWideArity];
    ray_slot_entries(node, ray.origin, inv_dir, octant, entry);
    for (int k = 0; k < kWideArity; ++k) reached[k] = entry[k] < max_t;
  }

  __device__ __forceinline__ bool box_reached(const BVHNode& node) const {
    return ray_aabb_intersect(ray.origin, inv_dir, reinterpret_cast<const float*>(&node.bbox_min),
                              reinterpret_cast<const float*>(&node.bbox_max)) < max_t;
  }

  // The watertight hit of triangle row `row`, inside only within the window (a NaN t is
  // never within it).
  __device__ __forceinline__ WatertightHit crossing(int row) const {
    const TriangleCorners tri = corners_of(triangles[row]);
    WatertightHit hit = watertight_ray_triangle(ray, tri.a, tri.b, tri.c);
    hit.inside = hit.inside && hit.t > kSelfHit && hit.t >= t_min && hit.t < max_t;
    return hit;
  }

  // The rows [first, last) of one leaf in order, each one the ray crosses within its window
  // handed to take(row, hit) as crossing finds it; on a CPU a group at a time.
  template <typename Take>
  __device__ __forceinline__ void crossings_in_rows(int first, int last, int num_triangles,
                                                    Take&& take) const {
    const auto one = [&](int row) {
      const WatertightHit hit = crossing(row);
      if (hit.inside) take(row, hit);
    };
    for_row_groups(triangles, first, last, num_triangles,
                   [&](const CornerLanes& corners, int lane_of_first, int base, int end) {
                     int inside[kTriangleLanes];
                     int exact[kTriangleLanes];
                     float t[kTriangleLanes];
                     float u[kTriangleLanes];
                     float v[kTriangleLanes];
                     float det[kTriangleLanes];
                     watertight_ray_triangle_lanes(ray, corners, inside, exact, t, u, v, det);
                     for (int row = base; row < end; ++row) {
                       const int k = row - base + lane_of_first;
                       if (exact[k]) {
                         one(row);
                       } else if (inside[k] && t[k] > kSelfHit && t[k] >= t_min && t[k] < max_t) {
                         take(row, WatertightHit{true, t[k], u[k], v[k], det[k]});
                       }
                     }
                   },
                   one);
  }
};

// Every hit of ray `ray_row`, pushed as it is found. It cannot start over without listing
// hits twice, so a walk cut short is counted in `cut_short` for the host to raise.
struct RayHitList : CrossingRay {
  RayHitSlots hits;
  int64_t ray_row;
  int* cut_short;

  __device__ __forceinline__ void take(int row, const WatertightHit& hit) {
    push_pair(hits, ray_row, __ldg(&triangles[row].face_index), hit.t, hit.u, hit.v);
  }
  __device__ __forceinline__ void visit(int row) {
    const WatertightHit hit = crossing(row);
    if (hit.inside) take(row, hit);
  }
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    crossings_in_rows(first, last, num_triangles,
                      [&](int row, const WatertightHit& hit) { take(row, hit); });
  }
  __device__ __forceinline__ bool done() const { return false; }
  __device__ __forceinline__ bool restart() {
    atomicAdd(cut_short, 1);
    return false;
  }
};

// How many hits the ray has.
struct RayHitCount : CrossingRay {
  int count;

  __device__ __forceinline__ void visit(int row) { count += crossing(row).inside ? 1 : 0; }
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    crossings_in_rows(first, last, num_triangles, [&](int, const WatertightHit&) { ++count; });
  }
  __device__ __forceinline__ bool done() const { return false; }
  __device__ __forceinline__ bool restart() {
    count = 0;
    return true;
  }
};

// Whether the ray has any hit: the walk ends at the first one found.
struct RayAnyHit : CrossingRay {
  bool found;

  __device__ __forceinline__ void visit(int row) {
    if (!found) found = crossing(row).inside;
  }
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    if (found) return;
    crossings_in_rows(first, last, num_triangles, [&](int, const WatertightHit&) { found = true; });
  }
  __device__ __forceinline__ bool done() const { return found; }
  __device__ __forceinline__ bool restart() {
    found = false;
    return true;
  }
};

// Corner `first_row` (kBoxMinRow or kBoxMaxRow) of child k's box.
__device__ __forceinline__ float3 slot_corner(const WideNode& node, int first_row, int k) {
  return make_float3(__ldg(&node.box[first_row][k]), __ldg(&node.box[first_row + 1][k]),
                     __ldg(&node.box[first_row + 2][k]));
}

// Every crossing of segment `segment_row`, by the brute-force segment query's rules
// (segment_crossing.h), pushed as it is found. A box may hold one when it overlaps the
// segment's box and the segment's ray enters it no farther than the window's end.
struct SegmentCrossingList {
  SegmentRay seg;
  float3 inv_dir;  // of the unit direction
  RayOctant octant;
  const Triangle* triangles;
  SegmentCrossingSlots crossings;
  int64_t segment_row;
  int* cut_short;

  __device__ __forceinline__ static SegmentCrossingList start(float3 a, float3 b, float eps) {
    SegmentCrossingList query{};
    query.seg = segment_ray(a, b, eps);
    query.inv_dir = ray_inverse_direction((b - a) * query.seg.inv_length);
    query.octant = RayOctant::of(query.inv_dir);
    return query;
  }

  __device__ __forceinline__ void slots_reached(const WideNode& node,
                                                bool (&reached)[kWideArity]) const {
    float entry[kWideArity];
    ray_slot_entries(node, seg.ray.origin, inv_dir, octant, entry);
    for (int k = 0; k < kWideArity; ++k) {
      reached[k] = entry[k] <= seg.length + kBeyondEnd &&
                   aabb_overlap(slot_corner(node, kBoxMinRow, k), slot_corner(node, kBoxMaxRow, k),
                                seg.box_min, seg.box_max);
    }
  }

  __device__ __forceinline__ bool box_reached(const BVHNode& node) const {
    const float* lo = reinterpret_cast<const float*>(&node.bbox_min);
    const float* hi = reinterpret_cast<const float*>(&node.bbox_max);
    return ray_aabb_intersect(seg.ray.origin, inv_dir, lo, hi) <= seg.length + kBeyondEnd &&
           aabb_overlap(lo, hi, seg.box_min, seg.box_max);
  }

  __device__ __forceinline__ void visit(int row) {
    const TriangleCorners tri = corners_of(triangles[row]);
    if (!aabb_overlap(corner_min(tri), corner_max(tri), seg.box_min, seg.box_max)) return;
    const float fraction = segment_crossing(seg, tri.a, tri.b, tri.c);
    if (fraction >= 0.0f) {
      push_pair(crossings, segment_row, __ldg(&triangles[row].face_index), fraction);
    }
  }
  __device__ __forceinline__ bool done() const { return false; }
  __device__ __forceinline__ bool restart() {
    atomicAdd(cut_short, 1);
    return false;
  }
};
