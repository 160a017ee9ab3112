// The nearest ray hit and the nearest triangle as the wide walk sees them: the documented
// walks' queries, whose acceptance rules and tie rules they keep unchanged, measuring a
// node's four child boxes at once.
#pragma once

#include "bvh_kernels/nearest_ray_hit.h"
#include "bvh_kernels/nearest_triangle.h"
#include "geometry/triangle_lanes.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"
#include "wide_slot_tests.h"

// Takes the rows [first, last) of one leaf in order: on a CPU in groups of kTriangleLanes,
// calling group(corners, lane, base, end) for rows [base, end) whose first is lane `lane` of
// the corners read, and elsewhere (or when the mesh has fewer triangles than a group)
// one(row) for each row. The rows read are the group's own and those after it, or at the
// tensor's end its last kTriangleLanes; only the group's own lanes are taken.
template <typename Group, typename One>
__device__ __forceinline__ void for_row_groups(const Triangle* triangles, int first, int last,
                                               int num_triangles, Group&& group, One&& one) {
  if constexpr (kGroupedTriangleTests) {
    if (num_triangles >= kTriangleLanes) {
      for (int base = first, end; base < last; base = end) {
        end = last - base < kTriangleLanes ? last : base + kTriangleLanes;
        const int window = num_triangles - base >= kTriangleLanes ? base : num_triangles - kTriangleLanes;
        group(gather_corner_lanes<kTriangleWords>(reinterpret_cast<const float*>(&triangles[window])),
              base - window, base, end);
      }
      return;
    }
  }
  for (int row = first; row < last; ++row) one(row);
}

struct WideNearestRayHit : NearestRayHit {
  RayOctant octant;  // taken once per ray
  float t_min;       // hits nearer than this are passed over

  __device__ __forceinline__ static WideNearestRayHit start(const RayBatchView& rays, int i,
                                                             const Triangle* triangles,
                                                             float t_min) {
    const NearestRayHit ray = NearestRayHit::start(rays, i, triangles);
    return WideNearestRayHit{ray, RayOctant::of(ray.inv_dir), t_min};
  }

  __device__ __forceinline__ void slot_distances(const WideNode& node,
                                                 float (&entries)[kWideArity]) const {
    ray_slot_entries(node, origin, inv_dir, octant, entries);
  }

  // Boxes are still pruned by the nearest hit alone: one entered before t_min may hold a
  // hit beyond it.
  __device__ __forceinline__ void visit(int row) {
    float u;
    float v;
    const float t = hit_distance(row, &u, &v);
    offer(row, t >= t_min ? t : -1.0f);
  }

  // The rows [first, last) of one leaf, in order; on a CPU a group at a time.
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    for_row_groups(triangles, first, last, num_triangles,
                   [&](const CornerLanes& corners, int lane_of_first, int base, int end) {
                     float t[kTriangleLanes];
                     int far[kTriangleLanes];
                     if (!ray_triangle_lanes(origin, direction, corners, t, far)) return;
                     for (int row = base; row < end; ++row) {
                       const int k = row - base + lane_of_first;
                       if (far[k]) {
                         visit(row);
                       } else {
                         offer(row, t[k] >= t_min ? t[k] : -1.0f);
                       }
                     }
                   },
                   [&](int row) { visit(row); });
  }
};

struct WideNearestTriangle : NearestTriangle {
  __device__ __forceinline__ static WideNearestTriangle start(float3 p, const Triangle* triangles) {
    return WideNearestTriangle{NearestTriangle::start(p, triangles)};
  }

  __device__ __forceinline__ void slot_distances(const WideNode& node,
                                                 float (&dist_sq)[kWideArity]) const {
    point_slot_distances(node, p, dist_sq);
  }

  // The rows [first, last) of one leaf, in order; on a CPU a group at a time. A group whose
  // boxes are all farther than the best is passed over; otherwise every lane is measured,
  // and the rows are taken in order as visit takes them.
  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    for_row_groups(triangles, first, last, num_triangles,
                   [&](const CornerLanes& corners, int lane_of_first, int base, int end) {
                     float outside[3][kTriangleLanes];
                     float gap[kTriangleLanes];
                     box_gap_lanes(p, corners, outside, gap);
                     bool any = false;
                     for (int row = base; row < end; ++row) {
                       any = any | beats_best(gap[row - base + lane_of_first], row);
                     }
                     if (!any) return;
                     float d2[kTriangleLanes];
                     int finite[kTriangleLanes];
                     point_triangle_distance_sq_lanes(p, corners, outside, d2);
                     finite_lanes(corners, finite);
                     for (int row = base; row < end; ++row) {
                       const int k = row - base + lane_of_first;
                       if (beats_best(gap[k], row)) take(row, d2[k], finite[k] != 0);
                     }
                   },
                   [&](int row) { visit(row); });
  }
};
